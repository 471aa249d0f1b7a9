// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace pb::message {

// Every text the host may show the user.
inline constexpr std::string_view annotationsGone =
    "The copied annotations are no longer on the clipboard. Copy them again.";
inline constexpr std::string_view allowAccessibility =
    "Allow Accessibility for Velto to paste images and notes together.";
inline constexpr std::string_view waitForPaste = "Wait for the current paste to finish.";
// AutomaticPaste gives this when the deadline has passed with another application in front.
inline constexpr std::string_view bringCodexToFront = "Bring Codex to the front. Your screenshots are still saved.";
// Given at the deadline when Codex was in front but no composer could be focused or read.
inline constexpr std::string_view selectCodexComposer = "Select the Codex message box and copy your annotations again.";
// Ends an automatic paste whose canContinue() test fails after the composer search, without a
// retry.
inline constexpr std::string_view destinationChanged = "The paste destination changed. Your screenshots are still saved.";
// Ends an automatic paste at the start of an attempt that finds a marker other than the bundle's
// id.
inline constexpr std::string_view clipboardChanged = "The clipboard changed. Your screenshots are still saved.";
inline constexpr std::string_view pastingStopped = "Pasting stopped because the destination or clipboard changed.";
inline constexpr std::string_view couldNotPrepare = "Velto could not prepare the next part of the paste.";
inline constexpr std::string_view couldNotDeliver = "Velto could not deliver the next part of the paste.";

}  // namespace pb::message
