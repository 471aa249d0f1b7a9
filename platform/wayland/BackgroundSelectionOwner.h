// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "platform/wayland/KeptSelection.h"

namespace pb::wayland {

// What we own as the Wayland selection outlives us in a background owner: this
// program run again in a private mode, a fresh process rather than a copy of this
// threaded one. It gets the selection whole in a sealed memfd, makes it its own
// unless someone else's replaced ours meanwhile, and serves it until another
// client's selection replaces it.

// The first argument that selects the private mode.
inline constexpr std::string_view backgroundSelectionOwnerSwitch = "--serve-kept-selection";

// Starts a background owner of `kept` and returns once it serves the selection:
// true then. False when it could not start, or gave up, or said nothing within
// `timeout`; a silent one is ended, so that it cannot take the selection later.
bool startBackgroundSelectionOwner(const KeptSelection& kept, std::chrono::milliseconds timeout);

// The private mode, when `arguments` ask for it (the switch first); the exit status
// then. Only a process that startBackgroundSelectionOwner made gets past the checks;
// any other ends with 1, the selection untouched.
std::optional<int> serveKeptSelectionIfAsked(std::span<const std::string_view> arguments);

}  // namespace pb::wayland
