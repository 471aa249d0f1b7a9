// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/EventTaps.h"
#include "platform/Opened.h"
#include "platform/Scheduler.h"
#include "platform/TapDecision.h"
#include "platform/TapDelivery.h"
#include "platform/WakeFd.h"
#include "platform/wayland/XkbKeymap.h"

struct wl_display;
struct wl_registry;
struct wl_seat;
struct zwp_input_method_manager_v2;
struct zwp_input_method_v2;
struct zwp_input_method_keyboard_grab_v2;
struct zwp_virtual_keyboard_manager_v1;
struct zwp_virtual_keyboard_v1;

namespace pb::wayland {

// The seat's keyboard on a wlroots compositor, on a connection and thread of its own
// (this class's thread owns the connection and every object on it).
//
// While the logic wants the paste shortcut or the user's presses, we are the seat's input
// method and hold its keyboard grab: every key of the seat comes to us instead of the
// focused window, whichever window that is, native or XWayland. Each goes straight back
// out through our own virtual keyboard, with the keymap and modifiers it came with,
// except a Ctrl+V, which goes to the main thread as a TapDecision and waits, with every
// key after it, until the logic has decided it or `answerWithin` has passed (then it goes
// out). A dropped V's release is dropped with it. The compositor does not grab our own
// virtual keyboard's keys back (it tells them by client), so our synthesized paste goes
// out the same way. With nothing wanted there is no input method of ours on the seat.
class SeatKeyboard {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::chrono::milliseconds answerWithin{100};
        // How often a grab the compositor refused (another input method holds the seat) is tried again.
        std::chrono::milliseconds regrabEvery{2000};
        // The longest `suspend` waits for the compositor.
        std::chrono::milliseconds settleWithin{1000};
    };

    // Fails without a compositor, or without input-method v2 or a virtual keyboard. Where
    // another input method holds the seat it opens `refused`, and asks again every 2 s.
    static Opened<SeatKeyboard> open(const Options& options, Scheduler& main);
    ~SeatKeyboard();

    // Main thread. The tap's delivery; events go nowhere without one.
    void attach(std::shared_ptr<TapDelivery> delivery);
    // Main thread: the delivery's enabled/attached state or the logic's interest changed.
    void setInterest(bool pasteShortcut, bool presses);
    void deliveryChanged();
    // Returns once the grab is let go (or taken back), at most `settleWithin`.
    void suspend(bool on);
    // Any thread: our own chord, its down and its up, sent together on this thread: no key
    // of the user's falls between them to be read with our modifiers.
    void sendChord(const InputEvent& down, const InputEvent& up);

    bool lost() const { return lost_.load(); }
    bool refused() const { return refused_.load(); }
    // For tests and diagnostics.
    bool holdsGrab() const { return holdsGrab_.load(); }
    bool settled() const { return applied_.load() == asked_.load(); }

private:
    struct Globals;
    // One event of the grab, kept in order while a key before it is decided.
    struct GrabEvent {
        enum class Kind { keymap, key, modifiers } kind = Kind::key;
        std::string keymap;  // keymap: its text
        std::uint32_t key = 0;
        bool pressed = false;
        std::uint32_t depressed = 0, latched = 0, locked = 0, group = 0;  // modifiers
    };
    struct Modifiers {
        std::uint32_t depressed, latched, locked, group;
    };
    struct Wanted {
        bool shortcut = false;
        bool presses = false;
        bool delivering = false;
        bool suspended = false;
        bool stop = false;
        bool grab() const { return (shortcut || presses) && delivering && !suspended; }
    };
    struct Outstanding {
        std::shared_ptr<TapDecision> decision;
        std::uint32_t key;
        Clock::time_point deadline;
        bool logicDeciding = false;
    };

    SeatKeyboard(const Options& options, Scheduler& main, std::unique_ptr<Globals> globals, XkbKeymap fallback);

    std::uint64_t wantChanged();
    void run();
    // Whether a new input method of ours would have the seat (asked, then given up); nothing
    // when the compositor does not answer in time.
    std::optional<bool> inputMethodFree();
    bool takeGrab();
    void letGo();
    void settleOutstanding(Clock::time_point now);
    void arrive(GrabEvent event);
    void handle(const GrabEvent& event);
    void onKey(std::uint32_t key, bool pressed);
    void forwardKey(std::uint32_t key, bool pressed);
    void useKeymap(const std::string& text);
    void sendOwn(const InputEvent& event);
    void deliver(std::uint32_t type, const InputEvent& event);
    std::uint32_t now() const;

    static void grabKeymap(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t format, std::int32_t fd,
                           std::uint32_t size);
    static void grabKey(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t serial, std::uint32_t time,
                        std::uint32_t key, std::uint32_t state);
    static void grabModifiers(void* data, zwp_input_method_keyboard_grab_v2*, std::uint32_t serial,
                              std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                              std::uint32_t group);
    static void grabRepeatInfo(void*, zwp_input_method_keyboard_grab_v2*, std::int32_t, std::int32_t) {}
    static void unavailable(void* data, zwp_input_method_v2*);

    Options options_;
    Scheduler& main_;
    std::shared_ptr<WakeFd> wake_ = std::make_shared<WakeFd>();

    std::mutex mutex_;
    Wanted wanted_;
    std::deque<InputEvent> sends_;
    std::shared_ptr<TapDelivery> delivery_;  // set by the main thread, copied by this one under mutex_
    std::condition_variable appliedChanged_;
    bool ended_ = false;

    // This thread only.
    std::unique_ptr<Globals> globals_;
    XkbKeymap fallback_;
    std::optional<XkbKeymap> keymap_;  // the grabbed keyboard's, as our virtual keyboard has it too
    std::string virtualKeymap_;        // what our virtual keyboard was last given
    Modifiers modifiers_{0, 0, 0, 0};
    std::uint32_t ownV_ = 0;           // the key our chord pressed
    Wanted applying_;
    bool unavailable_ = false;
    std::optional<Clock::time_point> regrabAt_;
    std::optional<Clock::time_point> probeAt_;  // while refused and nothing wanted
    std::optional<Outstanding> outstanding_;
    std::deque<GrabEvent> waiting_;      // arrived while a key was being decided
    std::set<std::uint32_t> forwarded_;  // pressed through our keyboard and not released yet
    std::set<std::uint32_t> swallowed_;  // pressed, dropped: their release is ours too

    std::atomic<bool> holdsGrab_{false};
    std::atomic<bool> refused_{false};
    std::atomic<bool> lost_{false};
    std::atomic<std::uint64_t> asked_{0};
    std::atomic<std::uint64_t> applied_{0};
    std::thread thread_;
};

}  // namespace pb::wayland
