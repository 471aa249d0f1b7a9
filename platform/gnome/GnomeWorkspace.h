// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/Workspace.h"
#include "platform/gnome/ShellKeysConnection.h"

namespace pb::gnome {

// The frontmost application: the Shell's focus window (native or XWayland), its process and its
// WM class (a native window's app id), through our extension.
class GnomeWorkspace : public Workspace {
public:
    explicit GnomeWorkspace(std::shared_ptr<ShellKeysConnection> connection) : connection_(std::move(connection)) {}
    std::optional<RunningApplication> frontmostApplication() override;

private:
    std::shared_ptr<ShellKeysConnection> connection_;
};

}  // namespace pb::gnome
