// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace pb {

// Why the bridge is not trusted or not ready: what a status line names, so a
// host can send the user to the right fix. Ordered as the user must fix them.
enum class StatusReason {
    noDisplay,           // no X display answers: no clipboard, no keyboard
    noSessionBus,        // no D-Bus session bus to find the accessibility bus on
    noAccessibilityBus,  // the session has no accessibility bus, or it stopped answering
    accessibilityOff,    // the accessibility bus answers, but accessibility is switched off
    // GNOME Shell: our extension carries Ctrl+V of native windows to us. Not installed (or installed
    // after this log-in: the Shell looks for new extensions at log-in only), installed but not
    // enabled, or of another version than this program.
    gnomeExtensionMissing,
    gnomeExtensionDisabled,
    gnomeExtensionOutdated,
    shortcutTaken,       // another client holds Ctrl+V
    noGlobalShortcuts,   // KDE: kglobalaccel does not answer on the session bus
    fakeInputNotGranted, // KDE: KWin keeps its fake input from us (no .desktop file names this program)
    noKeyboardTap,       // the keyboard cannot be watched for another cause
    // The tap is in place, but a Ctrl+V in a native Wayland window never reaches it
    // (it sees XWayland windows only); nothing the user can switch on fixes that yet.
    noKeyRouteForWaylandWindows,
    // The seat's one input method is another program's (the user's own input method), so
    // our keyboard grab, the route to native Wayland windows, cannot be had.
    inputMethodBusy,
};

// The wire form: "no-display", "shortcut-taken", ...
constexpr std::string_view reasonCode(StatusReason reason) {
    switch (reason) {
    case StatusReason::noDisplay: return "no-display";
    case StatusReason::noSessionBus: return "no-session-bus";
    case StatusReason::noAccessibilityBus: return "no-accessibility-bus";
    case StatusReason::accessibilityOff: return "accessibility-off";
    case StatusReason::gnomeExtensionMissing: return "gnome-extension-missing";
    case StatusReason::gnomeExtensionDisabled: return "gnome-extension-disabled";
    case StatusReason::gnomeExtensionOutdated: return "gnome-extension-outdated";
    case StatusReason::shortcutTaken: return "shortcut-taken";
    case StatusReason::noGlobalShortcuts: return "no-global-shortcuts";
    case StatusReason::fakeInputNotGranted: return "fake-input-not-granted";
    case StatusReason::noKeyboardTap: return "no-keyboard-tap";
    case StatusReason::noKeyRouteForWaylandWindows: return "no-key-route-for-wayland-windows";
    case StatusReason::inputMethodBusy: return "input-method-busy";
    }
    return "no-keyboard-tap";
}

}  // namespace pb
