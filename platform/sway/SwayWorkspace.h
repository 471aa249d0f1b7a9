// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/Workspace.h"
#include "platform/sway/SwayIpc.h"

namespace pb::sway {

// The frontmost application in a sway session: the focused window of sway's layout tree,
// native or XWayland, its process and app_id (or WM_CLASS class).
class SwayWorkspace : public Workspace {
public:
    explicit SwayWorkspace(SwayIpc ipc) : ipc_(std::move(ipc)) {}
    std::optional<RunningApplication> frontmostApplication() override;
    // The focused window's title; any thread (each question is a connection of its own).
    std::optional<std::string> frontWindowTitle() const;

private:
    SwayIpc ipc_;
};

}  // namespace pb::sway
