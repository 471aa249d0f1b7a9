// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/StatusReason.h"

namespace pb::gnome {

// What the Shell says of our extension (org.gnome.Shell.Extensions.GetExtensionInfo), and what
// the extension answered to our greeting.
struct ExtensionReport {
    bool shellAnswered = false;
    // The Shell's ExtensionState number; nothing when the Shell does not know the extension.
    std::optional<double> state;
    // The interface version the extension answered with; nothing when it did not answer.
    std::optional<std::uint32_t> greetedVersion;
    // The extension refused our version.
    bool refusedOurVersion = false;
    // The extension refused this program: it is not the installed paste-bridge (nor one root lists).
    bool refusedUs = false;
    // The extension's name is on the bus but its greeting outlived the time limit: a Shell busy (starting at
    // log-in, loaded) rather than an extension that is not there.
    bool busy = false;
};

// Why the extension's key route cannot be used, as the host's status names it; nothing when it can.
std::optional<StatusReason> extensionProblem(const ExtensionReport& report);

// The Shell's words for the states, for the log.
std::string describeExtensionState(std::optional<double> state);

}  // namespace pb::gnome
