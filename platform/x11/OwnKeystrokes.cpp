// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/OwnKeystrokes.h"

namespace pb::x11 {

// Keeps the presses we synthesized apart from the user's, under one mutex. Raw presses queue by
// keycode and must come back in that order; grabbed ones are only counted, since takeGrabbed gets
// no keycode. With 38 and 55 queued, an arriving 55 is refused and leaves both waiting, while 38
// is taken. The held flag and the release listener share the mutex.
void OwnKeystrokes::expect(xcb_keycode_t keycode, bool grabbed) {
    std::lock_guard lock(mutex_);
    if (watching_) raw_.push_back(keycode);
    if (grabbed && grabbing_) ++grabbed_;
}

bool OwnKeystrokes::takeRaw(xcb_keycode_t keycode) {
    std::lock_guard lock(mutex_);
    // In order: a press of another key in between is the user's.
    if (raw_.empty() || raw_.front() != keycode) return false;
    raw_.pop_front();
    return true;
}

bool OwnKeystrokes::takeGrabbed() {
    std::lock_guard lock(mutex_);
    if (grabbed_ == 0) return false;
    --grabbed_;
    return true;
}

void OwnKeystrokes::watching(bool on) {
    std::lock_guard lock(mutex_);
    watching_ = on;
    // Cleared whichever way it is switched, so a new watch starts with an empty queue.
    raw_.clear();
}

void OwnKeystrokes::grabbing(bool on) {
    std::lock_guard lock(mutex_);
    grabbing_ = on;
    grabbed_ = 0;
}

std::size_t OwnKeystrokes::pendingRaw() const {
    std::lock_guard lock(mutex_);
    return raw_.size();
}

std::size_t OwnKeystrokes::pendingGrabbed() const {
    std::lock_guard lock(mutex_);
    return grabbed_;
}

void OwnKeystrokes::userHoldsSwallowedKey(bool held) {
    std::function<void()> wake;
    {
        std::lock_guard lock(mutex_);
        held_ = held;
        // Copied under the lock and called after it: the mutex is not recursive, so a listener
        // that asked holdsSwallowedKey under it would deadlock. held_ is already false by then.
        if (!held) wake = released_;
    }
    if (wake) wake();
}

bool OwnKeystrokes::holdsSwallowedKey() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void OwnKeystrokes::onRelease(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    released_ = std::move(wake);
}

}  // namespace pb::x11
