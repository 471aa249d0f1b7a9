// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/GnomeWorkspace.h"

#include "platform/x11/WindowClassIdentity.h"

namespace pb::gnome {

std::optional<RunningApplication> GnomeWorkspace::frontmostApplication() {
    const auto window = connection_->focusWindow();
    if (!window) return std::nullopt;
    // A native window's app id ("chromium", "firefox-esr") names the application as X11's class does.
    std::string wmClass(1, '\0');
    wmClass += window->wmClass;
    RunningApplication front;
    front.pid = window->pid;
    if (const auto identifier = x11::bundleIdentifierForWindowClass(wmClass)) front.bundleIdentifier = std::string(*identifier);
    return front;
}

}  // namespace pb::gnome
