// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/atspi/GLibHandles.h"

typedef struct _GDBusConnection GDBusConnection;

namespace pb::atspi {

// The session's accessibility switch and bus, as the accessibility bus
// launcher on the session bus reports them. Thread-safe (GDBus); every call is
// bounded by `timeout`.
class AccessibilityBus {
public:
    // The launcher's answer, or why it gave none. Never starts a session bus.
    static std::variant<std::unique_ptr<AccessibilityBus>, std::string> connect(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(250));

    // Accessibility switched on for the session; nothing when nobody answered.
    std::optional<bool> isEnabled();
    // Switches accessibility on for the session; true when it was accepted.
    bool enable();
    // The accessibility bus still holds our connection.
    bool answers();
    // An object's AT-SPI state bits, asked afresh (libatspi's cache follows
    // the applications' events, which may come after their answers).
    std::optional<std::uint64_t> states(const std::string& busName, const std::string& path, int timeoutMs);
    const std::string& address() const { return address_; }
    GDBusConnection* connection() const { return accessibility_.get(); }

private:
    AccessibilityBus() = default;
    GObjectPtr<GDBusConnection> session_;
    GObjectPtr<GDBusConnection> accessibility_;
    std::string address_;
    int timeoutMs_ = 250;
};

}  // namespace pb::atspi
