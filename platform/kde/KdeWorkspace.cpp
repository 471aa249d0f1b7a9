// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeWorkspace.h"

#include "platform/ApplicationIdentity.h"

namespace pb::kde {

std::optional<RunningApplication> KdeWorkspace::frontmostApplication() {
    const auto window = session_.activeWindow();
    if (!window) return std::nullopt;
    RunningApplication application;
    application.pid = window->pid;
    // KWin's class: a native window's app id, an X11 window's WM_CLASS class.
    if (auto identifier = bundleIdentifierForApplicationClass(window->resourceClass))
        application.bundleIdentifier = std::string(*identifier);
    return application;
}

}  // namespace pb::kde
