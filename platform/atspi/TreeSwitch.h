// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/atspi/GLibHandles.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pb::atspi {

// Chromium (browsers and Electron applications alike) shows accessibility
// clients empty frames until one of them reads its application's attributes,
// and builds its tree only then: switched on at the first paste, the tree is
// not there yet for that paste. So every application is switched on as it
// joins the accessibility bus, and those already on it when we start.
// The calls are fire-and-forget on the GLib default main context; an
// application that does not answer costs nothing but its own time-out.
class TreeSwitch {
public:
    // Watches `bus` (a connection to the accessibility bus) for applications
    // joining it. Subscribe from the thread that runs the default main context.
    explicit TreeSwitch(GDBusConnection* bus);
    ~TreeSwitch();
    TreeSwitch(const TreeSwitch&) = delete;
    TreeSwitch& operator=(const TreeSwitch&) = delete;

    // Switches one application on, from the thread that runs the default main context.
    void switchOn(const std::string& application);

private:
    GObjectPtr<GDBusConnection> bus_;
    unsigned subscription_ = 0;
};

}  // namespace pb::atspi
