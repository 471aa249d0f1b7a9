// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/TapDecision.h"
#include "platform/TapDelivery.h"
#include "platform/kde/KdeSession.h"

namespace pb::kde {

// The event tap on KDE Plasma: Ctrl+V as our kglobalaccel shortcut, held only while
// the logic wants the shortcut (armed or pasting) and the tap delivers.
//
// kglobalaccel has already consumed the key when it tells us of it, so a press is
// dropped by doing nothing, and passed by typing Ctrl+V again through KWin's fake
// input with our shortcut out of the way. Each press goes to the main thread as a
// TapDecision; if the logic has not claimed it within `answerWithin`, the session
// thread passes it and the logic never sees it.
//
// KWin tells no client of other keys or of clicks: `presses` interest sees only our
// shortcut's presses (a Ctrl+V during a paste). Suspended, the shortcut is let go.
class KdeTap : public EventTap {
public:
    struct Options {
        std::chrono::milliseconds answerWithin{100};
        // How often a shortcut kglobalaccel refused is asked for again while wanted.
        std::chrono::milliseconds retryEvery{2000};
    };
    KdeTap(KdeSession& session, Scheduler& main, Options options, std::uint64_t mask, TapCallback callback);
    ~KdeTap() override;

    void enable(bool on) override;
    // False while the shortcut is wanted but kglobalaccel refused it.
    bool isEnabled() override;
    StatusReason disabledReason() override;
    std::unique_ptr<EventTapSource> addToMainLoop() override;
    void setInterest(bool pasteShortcut, bool presses) override;
    void suspend(bool on) override;


private:
    struct Wanted {
        bool shortcut = false;
        bool delivering = false;
        bool suspended = false;
        bool hold() const { return shortcut && delivering && !suspended; }
    };
    void wantChanged();
    // Session thread.
    void apply();
    void pressed();
    void released();
    void settle(const std::shared_ptr<TapDecision>& decision);
    void passAgain();

    KdeSession& session_;
    Scheduler& main_;
    Options options_;
    std::shared_ptr<TapDelivery> delivery_;

    std::mutex mutex_;
    Wanted wanted_;  // guarded by mutex_

    // Session thread only.
    bool vDown_ = false;
    bool retryPending_ = false;  // a press came and no release yet: the next press is a repeat
    std::shared_ptr<TapDecision> outstanding_;
    // Read on the session thread: false once the tap is gone, for its tasks still queued there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pb::kde
