// SPDX-License-Identifier: Apache-2.0
#include "platform/sway/SwayWorkspace.h"

#include "platform/ApplicationIdentity.h"
#include "platform/sway/SwayTree.h"

namespace pb::sway {

// Answers which application and window title have focus by asking sway for its tree and picking
// the focused window from it. Each call asks afresh, so it can block up to the IPC limit, and no
// reply or no focused window gives nullopt.
std::optional<RunningApplication> SwayWorkspace::frontmostApplication() {
    const auto tree = ipc_.ask(SwayIpc::Request::getTree);
    if (!tree) return std::nullopt;
    const auto window = focusedWindow(*tree);
    if (!window) return std::nullopt;
    RunningApplication application;
    application.pid = window->pid;
    // An unmatched class leaves the identifier unset, but the pid is still reported.
    if (auto identifier = bundleIdentifierForApplicationClass(window->applicationClass))
        application.bundleIdentifier = std::string(*identifier);
    return application;
}

std::optional<std::string> SwayWorkspace::frontWindowTitle() const {
    const auto tree = ipc_.ask(SwayIpc::Request::getTree);
    if (!tree) return std::nullopt;
    auto window = focusedWindow(*tree);
    if (!window) return std::nullopt;
    return std::move(window->title);
}

}  // namespace pb::sway
