// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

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
class OwnKeystrokes {
public:
    // Before sending a press of `keycode`; `grabbed` when the grab will see it.
    void expect(xcb_keycode_t keycode, bool grabbed);

    // A raw press arrived: true when it was ours (and is no longer expected).
    bool takeRaw(xcb_keycode_t keycode);
    // A grabbed press arrived: true when it was ours.
    bool takeGrabbed();

    void watching(bool on);
    void grabbing(bool on);
    bool isGrabbing() const;

    std::size_t pendingRaw() const;
    std::size_t pendingGrabbed() const;

    // Sends `keys` now, or, while the user still holds a key we swallowed, once it is
    // released: until then our grab has the keyboard and would swallow ours too.
    // In order either way.
    void send(std::function<void()> keys);
    // The tap: a swallowed key is held, or was let go (what waited is sent then, on
    // the caller's thread).
    void userHoldsSwallowedKey(bool held);

private:
    mutable std::mutex mutex_;
    bool watching_ = false;
    bool grabbing_ = false;
    std::deque<xcb_keycode_t> raw_;
    std::size_t grabbed_ = 0;
    bool held_ = false;
    bool flushing_ = false;  // the tap thread is sending what waited: new keys queue behind
    std::vector<std::function<void()>> waiting_;
    std::mutex sending_;  // one send at a time, whichever thread it is on
};

}  // namespace pb::x11
