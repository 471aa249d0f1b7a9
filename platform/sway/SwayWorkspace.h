// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>

#include "platform/Workspace.h"
#include "platform/sway/SwayIpc.h"

namespace pb::sway {

// The frontmost application in a sway session: the focused window of sway's layout tree,
// native or XWayland, its process and app_id (or WM_CLASS class).
class SwayWorkspace : public Workspace {
public:
    explicit SwayWorkspace(SwayIpc ipc) : ipc_(std::move(ipc)) {}
    std::optional<RunningApplication> frontmostApplication() override;

private:
    SwayIpc ipc_;
};

}  // namespace pb::sway
