// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pb::x11 {

// The presses we synthesized that have not come back yet. Under Xvfb, and for
// any XTest client on a real desktop, the user's simulated keys and ours come
// from the same device, so ours are told apart by count and order: the next
// expected press that arrives is taken as ours.
//
// Presses are expected only while they can come back: raw presses while the
// input watch is selected, grabbed presses while the grab is held. Switching
// either forgets what was expected of it, so a press that never came back
// cannot later swallow one of the user's.
//
// The tap thread owns it: it takes presses back and says what is grabbed and
// watched. Two hand-overs come from elsewhere, each one way: the synthesizer's
// thread announces a press before it sends it (`expect`), and whether the user
// still holds a key the grab swallowed is set by the main thread as the logic
// drops it and cleared by the tap thread at its release; the synthesizer's
// thread reads it and is woken by the release (`onRelease`).
class OwnKeystrokes {
public:
    // Synthesizer thread, before sending a press of `keycode`; `grabbed` when the grab will see it.
    void expect(xcb_keycode_t keycode, bool grabbed);

    // Tap thread: a raw press arrived; true when it was ours (and is no longer expected).
    bool takeRaw(xcb_keycode_t keycode);
    // Tap thread: a grabbed press arrived; true when it was ours.
    bool takeGrabbed();
    void watching(bool on);
    void grabbing(bool on);

    std::size_t pendingRaw() const;
    std::size_t pendingGrabbed() const;

    // Main thread (held, before the logic can ask for keys of ours) and tap thread
    // (let go). While held our grab has the keyboard and would swallow our keys too.
    void userHoldsSwallowedKey(bool held);
    bool holdsSwallowedKey() const;
    // Called on the releasing thread, outside any lock, each time the key is let
    // go; one listener, the synthesizer's (a newer one replaces it).
    void onRelease(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    bool watching_ = false;
    bool grabbing_ = false;
    std::deque<xcb_keycode_t> raw_;
    std::size_t grabbed_ = 0;
    bool held_ = false;
    std::function<void()> released_;
};

}  // namespace pb::x11
