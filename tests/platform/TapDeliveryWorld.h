// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/EventTaps.h"

namespace pb {

// One desktop with one focused application and a user at the keyboard, as each
// event-tap backend provides it: what TapDeliveryContract runs against. Apart from
// the contract so that a backend's other suites can share its world.
class TapDeliveryWorld {
public:
    virtual ~TapDeliveryWorld() = default;
    virtual EventTaps& taps() = 0;
    // Runs `task` on the logic's main thread and returns when it is done.
    virtual void onMain(std::function<void()> task) = 0;
    // The user presses and releases `key` with `flags` held.
    virtual void userTypes(Key key, std::uint64_t flags) = 0;
    virtual ProcessId focusedPid() const = 0;
    // Until what the tap was asked to see has taken effect.
    virtual void waitForTap(EventTap& tap) = 0;
    // Key events the focused application received since the last call, once
    // everything typed so far has landed.
    virtual std::vector<InputEvent> focusedReceived() = 0;
};

}  // namespace pb
