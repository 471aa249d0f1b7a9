// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace pb::desktop {

// The kind of graphical session, as the session manager announces it in the
// environment. A Wayland session may still run an X server for X11 clients
// (XWayland): the X11 services then reach those clients' windows only.
enum class SessionType { x11, wayland, none };

struct Session {
    SessionType type = SessionType::none;
    std::string evidence;  // the variable that decided, as NAME=value
};

// Null pointers stand for unset variables.
Session detectSession(const char* waylandDisplay, const char* xdgSessionType, const char* display);

}  // namespace pb::desktop
