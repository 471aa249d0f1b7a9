// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/x11/KeyboardMap.h"
#include "platform/x11/OwnKeystrokes.h"
#include "platform/TapDecision.h"
#include "platform/TapDelivery.h"
#include "platform/WakeFd.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// The event tap on X11, on a connection and thread of its own.
//
// The paste shortcut is intercepted by a passive grab of Control+V (with every
// lock combination) in Sync keyboard mode, held only while the logic wants the
// shortcut. The grab freezes the whole keyboard until answered: each grabbed
// press goes to the main thread as a TapDecision, and this thread answers it
// within `answerWithin` whatever the main thread is doing, passing the key when
// the logic has not claimed it by then. Pass is ReplayKeyboard, drop
// AsyncKeyboard; after a drop the grab stays active until V is released, and the
// repeats and release that arrive meanwhile go to the logic as they come.
//
// Key and button presses anywhere are watched through XInput2 raw events, only
// while the logic wants them (while a paste runs). A raw press whose core event
// reached us through the grab is the same press and is not reported twice.
//
// Suspended (the process is about to stop), the tap lets go of the grab and the
// watch whatever the logic wants, even while a dropped V is still held, and
// passes a frozen key at once; `suspend(true)` returns once the server has done
// so and every key it froze for us before is answered.
class X11Tap : public EventTap {
public:
    struct Options {
        std::string display;
        std::chrono::milliseconds answerWithin{100};
        // How often a grab refused by the server (another client holds it) is tried again.
        std::chrono::milliseconds regrabEvery{2000};
        // The longest `suspend` waits for the server: the process stops after that whatever holds.
        std::chrono::milliseconds settleWithin{1000};
    };

    // Null when the display cannot be reached, lacks XInput 2, or another client
    // already grabs Control+V (and then `refused`, if given, says which).
    static std::unique_ptr<X11Tap> create(const Options& options, Scheduler& main,
                                          std::shared_ptr<OwnKeystrokes> own, std::uint64_t mask,
                                          TapCallback callback, StatusReason* refused = nullptr);
    ~X11Tap() override;

    void enable(bool on) override;
    // False while the grab is wanted but refused, and once the X connection is lost.
    bool isEnabled() override;
    StatusReason disabledReason() override;
    std::unique_ptr<EventTapSource> addToMainLoop() override;
    void setInterest(bool pasteShortcut, bool presses) override;
    // Waits for the tap thread at most `Options::settleWithin`.
    void suspend(bool on) override;

    // What this thread has established with the server (for tests and diagnostics).
    bool holdsGrab() const { return holdsGrab_.load(); }
    bool watchesInput() const { return watching_.load(); }
    bool connectionLost() const { return lost_.load(); }
    // True once the grab and the watch are what they were last asked to be (or can be).
    bool settled() const { return applied_.load() == asked_.load(); }

private:
    X11Tap(const Options& options, std::unique_ptr<XConnection> x, KeyboardMap map, std::uint8_t xinputOpcode,
           Scheduler& main, std::shared_ptr<OwnKeystrokes> own, std::shared_ptr<TapDelivery> delivery);

    struct Wanted {
        bool shortcut = false;    // the logic's interest
        bool presses = false;
        bool delivering = false;  // enabled and attached to the main loop
        bool suspended = false;
        bool stop = false;
        bool grab() const { return shortcut && delivering && !suspended; }
        bool watch() const { return presses && delivering && !suspended; }
    };
    struct Outstanding {
        std::shared_ptr<TapDecision> decision;
        xcb_timestamp_t time;
        Clock::time_point deadline;
        bool logicDeciding = false;  // past the deadline, but the logic claimed it first
    };
    struct Press {
        xcb_timestamp_t time;
        xcb_keycode_t keycode;
    };

    void run();
    // Counts the change and wakes the tap thread; returns the count to wait for.
    std::uint64_t wantChanged();
    void applied(std::uint64_t asked);
    bool grab(bool on);
    void watch(bool on);
    void drainEvents();
    void handle(const xcb_generic_event_t& event);
    void onKeyPress(const xcb_key_press_event_t& event);
    void onKeyRelease(const xcb_key_release_event_t& event);
    void onRawEvent(const xcb_generic_event_t& event);
    void onMappingChanged();
    void answer(bool pass, xcb_timestamp_t time);
    void settleOutstanding(Clock::time_point now);
    void reportHeldRawPresses();
    bool reachedUsAsCore(const Press& press) const;
    void deliver(std::uint32_t type, const InputEvent& event);

    Options options_;
    std::unique_ptr<XConnection> x_;  // the tap thread's (`create` uses it before the thread starts)
    KeyboardMap map_;
    std::uint8_t xinputOpcode_;
    Scheduler& main_;
    std::shared_ptr<OwnKeystrokes> own_;
    std::shared_ptr<TapDelivery> delivery_;
    std::shared_ptr<WakeFd> wake_;

    std::mutex mutex_;
    Wanted wanted_;
    std::condition_variable appliedChanged_;  // with mutex_: `applied_` moved on, or the thread ended
    bool ended_ = false;                      // guarded by mutex_

    // Tap thread only.
    bool suspended_ = false;
    bool grabbed_ = false;
    bool watched_ = false;
    std::optional<Clock::time_point> regrabAt_;
    std::optional<Outstanding> outstanding_;
    bool activeAfterDrop_ = false;  // the grab stays ours until V is released
    bool vHeld_ = false;
    std::deque<Press> recentCore_;
    std::vector<Press> heldRaw_;

    std::atomic<bool> holdsGrab_{false};
    std::atomic<bool> grabRefused_{false};
    std::atomic<bool> watching_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> applied_{0};
    std::thread thread_;
};

}  // namespace pb::x11
