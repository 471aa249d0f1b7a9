// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Keys.h"
#include "platform/ProcessId.h"
#include "platform/StatusReason.h"

namespace pb {

namespace event_type {
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t keyDown = 10;
inline constexpr std::uint32_t keyUp = 11;
inline constexpr std::uint32_t otherMouseDown = 25;
inline constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace event_type

// Stored in every key event we synthesize, so the tap never intercepts our own keystrokes.
inline constexpr std::int64_t syntheticEventTag = 0x56656C746F50421LL;

enum class EventField : std::uint32_t {
    keyboardAutorepeat = 8,
    keyboardKeycode = 9,
    sourceUserData = 42,
};

// A key or mouse event as the tap sees it and as we synthesize it.
struct InputEvent {
    std::uint32_t type = 0;
    std::uint64_t flags = 0;
    Key key = Key::other;
    std::int64_t autorepeat = 0;
    std::int64_t userData = 0;

    std::int64_t integerField(EventField field) const;
    void setIntegerField(EventField field, std::int64_t value);

    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// The tap's delivery into the main loop; removing it (destruction) stops delivery.
class EventTapSource {
public:
    virtual ~EventTapSource() = default;
};

// An installed event tap. Destruction removes it.
class EventTap {
public:
    virtual ~EventTap() = default;
    virtual void enable(bool on) = 0;
    virtual bool isEnabled() = 0;
    // Why `isEnabled` says no; asked only then.
    virtual StatusReason disabledReason() { return StatusReason::noKeyboardTap; }
    // Creates the source and adds it to the main loop; null when it cannot.
    virtual std::unique_ptr<EventTapSource> addToMainLoop() = 0;
    // What the logic must see from now on: the paste shortcut (armed or pasting) and every
    // key and button press (pasting). A tap may see less of the user's input outside that;
    // one that always sees everything ignores this.
    virtual void setInterest(bool pasteShortcut, bool presses) {
        (void)pasteShortcut;
        (void)presses;
    }
    // Suspended, the tap holds none of the user's input, whatever the interest: every event
    // passes untouched and none is delivered, so the process may stop (job control) without
    // anyone's keyboard waiting on it. Returns once that holds; `suspend(false)` takes back
    // what the interest asks for, and returns once it has.
    virtual void suspend(bool on) = 0;
};

// Returns true to pass the event on, false to drop it. Runs on the main thread.
using TapCallback = std::function<bool(std::uint32_t type, const InputEvent& event)>;

// Watching the user's input, and synthesizing keystrokes.
class EventTaps {
public:
    virtual ~EventTaps() = default;
    // An active tap on the events whose type bits are set in `mask`; null when refused.
    virtual std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) = 0;
    // Why `createTap` gave nothing (or would: also asked before any try).
    virtual StatusReason noTapReason() { return StatusReason::noKeyboardTap; }
    // Why a paste shortcut typed in some window the session can put in front would reach
    // no tap of ours, installed or not; nothing when every window's would.
    virtual std::optional<StatusReason> windowsOutOfReach() { return std::nullopt; }
    // A key event from a private event source; nothing when the source or event cannot be made.
    virtual std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) = 0;
    virtual void postToPid(ProcessId pid, const InputEvent& event) = 0;
};

}  // namespace pb
