// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/GnomeWorkspace.h"

#include "platform/ApplicationIdentity.h"

namespace pb::gnome {

std::optional<RunningApplication> GnomeWorkspace::frontmostApplication() {
    const auto window = connection_->focusWindow();
    if (!window) return std::nullopt;
    // A native window's app id ("chromium", "firefox-esr") names the application as X11's class does.
    RunningApplication front;
    front.pid = window->pid;
    if (const auto identifier = bundleIdentifierForApplicationClass(window->wmClass))
        front.bundleIdentifier = std::string(*identifier);
    return front;
}

}  // namespace pb::gnome
