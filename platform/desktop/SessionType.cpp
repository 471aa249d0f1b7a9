// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/SessionType.h"

#include <string_view>

namespace pb::desktop {

namespace {
bool set(const char* value) { return value != nullptr && *value != '\0'; }
}  // namespace

Session detectSession(const char* waylandDisplay, const char* xdgSessionType, const char* display) {
    // Either sign is enough: XWayland clients inherit DISPLAY too, so DISPLAY
    // alone never proves an X11 session.
    if (set(waylandDisplay)) return {SessionType::wayland, std::string("WAYLAND_DISPLAY=") + waylandDisplay};
    if (set(xdgSessionType) && std::string_view(xdgSessionType) == "wayland")
        return {SessionType::wayland, "XDG_SESSION_TYPE=wayland"};
    if (set(display)) return {SessionType::x11, std::string("DISPLAY=") + display};
    return {SessionType::none, "neither WAYLAND_DISPLAY nor DISPLAY is set"};
}

}  // namespace pb::desktop
