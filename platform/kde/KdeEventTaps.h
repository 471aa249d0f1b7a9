// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/kde/KdeSession.h"
#include "platform/kde/KdeTap.h"

namespace pb::kde {

// Event taps and synthesized keys on KDE Plasma: taps are KdeTap (our kglobalaccel
// shortcut, which catches Ctrl+V in native and XWayland windows alike); keys go out
// through KWin's fake input, with our shortcut out of their way.
class KdeEventTaps : public EventTaps {
public:
    KdeEventTaps(KdeSession& session, Scheduler& main) : session_(session), main_(main) {}

    // None without fake input: a Ctrl+V the logic passes could not be given back.
    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
    StatusReason noTapReason() override;
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override;
    // Sent only while KWin's active window belongs to `pid`. A key down waits for its key up,
    // so that the chord goes out whole while our shortcut is out of the way.
    void postToPid(ProcessId pid, const InputEvent& event) override;

private:
    KdeSession& session_;
    Scheduler& main_;
    std::optional<InputEvent> down_;  // main thread
    StatusReason refused_ = StatusReason::noKeyboardTap;  // by the last createTap that gave nothing
};

}  // namespace pb::kde
