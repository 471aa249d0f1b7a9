// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Workspace.h"
#include "platform/kde/KdeSession.h"

namespace pb::kde {

// The frontmost application on KDE Plasma: KWin's active window, native or XWayland,
// as our KWin script reports it (its pid, and its app id or WM_CLASS class for the
// identifier). Answered from what the script last said: never waits.
class KdeWorkspace : public Workspace {
public:
    explicit KdeWorkspace(KdeSession& session) : session_(session) {}
    std::optional<RunningApplication> frontmostApplication() override;

private:
    KdeSession& session_;
};

}  // namespace pb::kde
