// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/SessionType.h"

#include <gtest/gtest.h>

namespace pb::desktop {
namespace {

// Checks which session detectSession() reports for given values of three environment variables,
// and the evidence it names for its choice. The values are passed in as arguments, so the real
// environment plays no part.
struct Case {
    // Null stands for an unset variable. An empty string must have the same effect, as the cases
    // with "" show.
    const char* wayland;
    const char* sessionType;
    const char* display;
    SessionType expected;
    const char* evidence;
};

TEST(SessionType, WaylandWinsOverTheDisplayXWaylandAlsoSets) {
    // The order is WAYLAND_DISPLAY, then a session type of exactly "wayland", then DISPLAY.
    // "Wayland" with a capital does not match, so that case falls through to DISPLAY=:0 and x11.
    const Case cases[] = {
        {"wayland-0", "wayland", ":0", SessionType::wayland, "WAYLAND_DISPLAY=wayland-0"},
        {"wayland-1", nullptr, nullptr, SessionType::wayland, "WAYLAND_DISPLAY=wayland-1"},
        // A login manager that sets only the session type.
        {nullptr, "wayland", ":1", SessionType::wayland, "XDG_SESSION_TYPE=wayland"},
        {"", "wayland", ":1", SessionType::wayland, "XDG_SESSION_TYPE=wayland"},
        {nullptr, "x11", ":0", SessionType::x11, "DISPLAY=:0"},
        {"", "tty", ":99", SessionType::x11, "DISPLAY=:99"},
        {nullptr, "Wayland", ":0", SessionType::x11, "DISPLAY=:0"},
        {nullptr, nullptr, nullptr, SessionType::none, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
        {"", "", "", SessionType::none, "neither WAYLAND_DISPLAY nor DISPLAY is set"},
    };
    for (const Case& c : cases) {
        const Session session = detectSession(c.wayland, c.sessionType, c.display);
        EXPECT_EQ(session.type, c.expected) << c.evidence;
        // The evidence names the variable that decided, with its value, and not merely one that
        // was set.
        EXPECT_EQ(session.evidence, c.evidence);
    }
}

}  // namespace
}  // namespace pb::desktop
