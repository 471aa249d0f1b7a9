// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "platform/EventTaps.h"
#include "platform/ProcessId.h"
#include "platform/wayland/SeatKeyboard.h"

namespace pb::wayland {

// Event taps and synthesized keys through the seat's keyboard (SeatKeyboard): one tap at a
// time, as the logic keeps one. Our keys go out only while the front window is the process
// they are for, as `frontProcess` tells.
class InputMethodEventTaps : public EventTaps {
public:
    using FrontProcess = std::function<std::optional<ProcessId>()>;
    InputMethodEventTaps(std::unique_ptr<SeatKeyboard> seat, FrontProcess frontProcess);

    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
    StatusReason noTapReason() override;
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override;
    // Sent only when the front window belongs to `pid`; otherwise nothing is sent.
    void postToPid(ProcessId pid, const InputEvent& event) override;

    SeatKeyboard& seat() { return *seat_; }

private:
    std::shared_ptr<SeatKeyboard> seat_;
    FrontProcess frontProcess_;
    std::optional<InputEvent> down_;  // our V down, sent with its up
};

}  // namespace pb::wayland
