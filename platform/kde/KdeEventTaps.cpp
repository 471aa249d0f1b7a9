// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeEventTaps.h"

#include <vector>

#include "platform/Log.h"
#include "platform/kde/KdeKeys.h"

namespace pb::kde {

// Hands out keyboard taps and sends a synthesized Ctrl+V through a shared KdeSession. createTap
// refuses while fake input is unavailable or another component owns Ctrl+V, and stores the reason
// for noTapReason. postToPid only keeps a key down; the key up that follows builds the whole chord
// and posts it to the session's thread, so the down has to be sent first.
std::unique_ptr<EventTap> KdeEventTaps::createTap(std::uint64_t mask, TapCallback callback) {
    if (auto reason = session_.keysUnavailable()) return refused_ = *reason, nullptr;
    // No tap where Ctrl+V is another component's shortcut (ours would be refused at arming): asked again
    // by the logic's 2-second check.
    const auto others = session_.call([this] { return session_.otherOwnersOfShortcut(); });
    if (!others.empty()) {
        log::info("keyboard: Ctrl+V is %s's global shortcut", others.front().c_str());
        return refused_ = StatusReason::shortcutTaken, nullptr;
    }
    return std::make_unique<KdeTap>(session_, main_, KdeTap::Options{}, mask, std::move(callback));
}

// Missing fake input outranks the stored refusal, which a later successful createTap does not
// clear.
StatusReason KdeEventTaps::noTapReason() { return session_.keysUnavailable().value_or(refused_); }

std::optional<InputEvent> KdeEventTaps::createKeyboardEvent(Key key, bool keyDown) {
    if (session_.keysUnavailable()) return std::nullopt;
    InputEvent event;
    event.type = keyDown ? event_type::keyDown : event_type::keyUp;
    event.key = key;
    return event;
}

void KdeEventTaps::postToPid(ProcessId pid, const InputEvent& event) {
    if (event.type == event_type::keyDown) {
        down_ = event;
        return;
    }
    // Taken out before the checks, so a dropped chord leaves no key down to pair with a later key
    // up.
    const auto down = std::exchange(down_, std::nullopt);
    const auto front = session_.activeWindow();
    if (!front || front->pid != pid) {
        log::info("keyboard: Ctrl+V not sent: pid %d is not in front", pid);
        return;
    }
    if (event.key != Key::v) return;
    // Exactly the modifiers the event carries: Ctrl for the logic's Command.
    const bool control = ((down ? down->flags : event.flags) & event_flag::command) != 0;
    // With Command on the key down this gives Ctrl down, V down, V up, Ctrl up. A lone key up
    // without it gives just V up.
    std::vector<FakeInput::KeyChange> keys;
    if (control) keys.push_back({evdevLeftControl, true});
    if (down) keys.push_back({evdevV, true});
    keys.push_back({evdevV, false});
    if (control) keys.push_back({evdevLeftControl, false});
    // keys is copied into the task, which may run after this method has returned.
    session_.post([&session = session_, keys] { session.type(keys); });
}

}  // namespace pb::kde
