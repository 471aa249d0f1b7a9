// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string_view>

#include "platform/x11/KeptItem.h"

namespace pb::x11 {

// What we own on CLIPBOARD outlives us in a background owner: this program run
// again in a private mode, a fresh process rather than a copy of this threaded
// one (a copy would inherit every lock another thread held at that instant).
// It gets the item whole in a sealed memfd, takes CLIPBOARD over from us unless
// someone else took it meanwhile, and serves it until another client takes it.

// The first argument that selects the private mode.
inline constexpr std::string_view backgroundOwnerSwitch = "--serve-kept-clipboard";

// Starts a background owner of `item` and returns once it owns CLIPBOARD: true
// then. False when it could not start, or gave up, or said nothing within
// `timeout`; a silent one is ended, so that it cannot take CLIPBOARD later.
bool startBackgroundOwner(const KeptItem& item, std::chrono::milliseconds timeout);

// The private mode, when `arguments` ask for it (the switch first); the exit status
// then. Only a process that startBackgroundOwner made gets past the checks;
// any other ends with 1, the clipboard untouched.
std::optional<int> serveKeptClipboardIfAsked(std::span<const std::string_view> arguments);

}  // namespace pb::x11
