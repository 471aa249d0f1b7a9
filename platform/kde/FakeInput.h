// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Opened.h"

struct wl_display;
struct wl_registry;
struct org_kde_kwin_fake_input;

namespace pb::kde {

// KWin's fake input (org_kde_kwin_fake_input, version 4 for keys) on a Wayland
// connection of its own. KWin offers it only to an executable that a .desktop
// file on its XDG_DATA_DIRS names with X-KDE-Wayland-Interfaces; elsewhere
// `open` fails with fakeInputNotGranted. One thread uses it.
class FakeInput {
public:
    static Opened<FakeInput> open();
    ~FakeInput();
    FakeInput(const FakeInput&) = delete;
    FakeInput& operator=(const FakeInput&) = delete;

    struct KeyChange {
        std::uint32_t code;  // Linux input code
        bool pressed;
    };
    // Sends the changes in order and waits until KWin has handled them (a round trip),
    // so a shortcut switched back on afterwards cannot catch them. False once the
    // connection is lost.
    bool send(const std::vector<KeyChange>& keys);
    bool lost() const { return lost_; }

private:
    FakeInput() = default;
    struct Registry;

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    bool lost_ = false;
};

}  // namespace pb::kde
