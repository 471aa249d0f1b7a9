// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>

#include "platform/Workspace.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// The frontmost application: the window manager's active window (or, without
// one, the top-level window holding the input focus), its process and WM_CLASS.
class X11Workspace : public Workspace {
public:
    explicit X11Workspace(XConnection& x);
    std::optional<RunningApplication> frontmostApplication() override;

    // The process of the client that made `window`: _NET_WM_PID, else the X-Resource client id.
    std::optional<ProcessId> processOf(xcb_window_t window);
    // The front window's title (_NET_WM_NAME, else WM_NAME).
    std::optional<std::string> frontWindowTitle();

private:
    std::optional<xcb_window_t> activeWindow();
    std::optional<xcb_window_t> focusedTopLevel();
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type);
    std::optional<xcb_window_t> clientWindow(xcb_window_t window, int depth);

    XConnection& x_;  // its owner's: this is used on the thread that owns the connection
    xcb_atom_t activeWindow_, wmPid_, wmClass_, wmState_, wmName_, utf8String_;
    bool hasResourceExtension_ = false;
};

}  // namespace pb::x11
