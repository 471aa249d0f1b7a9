// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <utility>

#include "platform/EventTaps.h"

namespace pb {

// A backend's taps and keys, as they are, in a session where some windows are out of
// their reach: an X11 tap on XWayland sees no native Wayland window. Everything else
// is the backend's own.
class PartialEventTaps : public EventTaps {
public:
    PartialEventTaps(EventTaps& reached, StatusReason outOfReach) : reached_(reached), outOfReach_(outOfReach) {}

    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override {
        return reached_.createTap(mask, std::move(callback));
    }
    StatusReason noTapReason() override { return reached_.noTapReason(); }
    std::optional<StatusReason> windowsOutOfReach() override { return outOfReach_; }
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override {
        return reached_.createKeyboardEvent(key, keyDown);
    }
    void postToPid(ProcessId pid, const InputEvent& event) override { reached_.postToPid(pid, event); }

private:
    EventTaps& reached_;
    StatusReason outOfReach_;
};

}  // namespace pb
