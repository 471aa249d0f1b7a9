// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/ExtensionState.h"

#include "platform/gnome/ShellKeysInterface.h"

namespace pb::gnome {

namespace {
// GNOME Shell's ExtensionState (misc/extensionUtils.js, 43 to 48).
constexpr double enabled = 1, disabled = 2, error = 3, outOfDate = 4, initialized = 6, uninstalled = 99;
}  // namespace

std::optional<StatusReason> extensionProblem(const ExtensionReport& report) {
    // Our greeting is the last word: an extension that answers it at our version works.
    if (report.greetedVersion == interfaceVersion) return std::nullopt;
    if (report.refusedOurVersion || report.greetedVersion) return StatusReason::gnomeExtensionOutdated;
    // Not a state the user can change: this build of ours is not the one the extension trusts.
    if (report.refusedUs) return StatusReason::noKeyboardTap;
    // There, but the Shell never answered in time: nothing the user could install or switch on would help.
    if (report.busy) return StatusReason::noKeyboardTap;
    if (!report.shellAnswered || !report.state || *report.state == uninstalled)
        return StatusReason::gnomeExtensionMissing;
    // Enabled, yet silent: it failed in enable(), or the Shell has not loaded this copy (installed or
    // replaced after log-in). The Shell's "out of date" is a Shell version the extension does not list.
    if (*report.state == outOfDate) return StatusReason::gnomeExtensionOutdated;
    return StatusReason::gnomeExtensionDisabled;
}

std::string describeExtensionState(std::optional<double> state) {
    if (!state) return "unknown to the Shell";
    if (*state == enabled) return "enabled";
    if (*state == disabled || *state == initialized) return "installed, not enabled";
    if (*state == error) return "failed to start";
    if (*state == outOfDate) return "not made for this Shell version";
    if (*state == uninstalled) return "uninstalled";
    return "in state " + std::to_string(static_cast<int>(*state));
}

}  // namespace pb::gnome
