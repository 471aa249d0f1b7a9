// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/Opened.h"
#include "platform/Scheduler.h"
#include "platform/kde/KdeEventTaps.h"
#include "platform/kde/KdeSession.h"
#include "platform/kde/KdeWorkspace.h"

namespace pb::kde {

// The KDE Plasma services: the keyboard (kglobalaccel + fake input) and the
// frontmost application (KWin's script), over one KdeSession.
class KdeDesktop {
public:
    // Fails when the session bus or kglobalaccel does not answer; a session without
    // fake input opens, and its taps are refused with the reason.
    static Opened<KdeDesktop> connect();

    Workspace& workspace() { return workspace_; }
    // Made once, with the scheduler its taps deliver on.
    EventTaps& eventTaps(Scheduler& main);
    KdeSession& session() { return *session_; }

private:
    explicit KdeDesktop(std::unique_ptr<KdeSession> session) : session_(std::move(session)), workspace_(*session_) {}

    std::unique_ptr<KdeSession> session_;
    KdeWorkspace workspace_;
    std::unique_ptr<KdeEventTaps> eventTaps_;
};

}  // namespace pb::kde
