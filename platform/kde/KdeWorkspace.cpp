// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeWorkspace.h"

#include "platform/WindowClassIdentity.h"

namespace pb::kde {

std::optional<RunningApplication> KdeWorkspace::frontmostApplication() {
    const auto window = session_.activeWindow();
    if (!window) return std::nullopt;
    RunningApplication application;
    application.pid = window->pid;
    // A native window's app id is its class here; the table is the X11 one, judged by the class part.
    const std::string wmClass = window->resourceClass + '\0' + window->resourceClass + '\0';
    if (auto identifier = bundleIdentifierForWindowClass(wmClass)) application.bundleIdentifier = std::string(*identifier);
    return application;
}

}  // namespace pb::kde
