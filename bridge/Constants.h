#pragma once

#include <cstdint>
#include <string_view>

namespace pb {

// The pasteboard type under which a copied bundle's id travels beside its content.
inline constexpr std::string_view markerType = "com.tessmaro.murelo.bundle";
// Stored in every key event we synthesize, so the tap never intercepts our own keystrokes.
inline constexpr std::int64_t syntheticEventTag = 0x56656C746F50421LL;
inline constexpr std::string_view codexBundleID = "com.openai.codex";

// A command line longer than this (in bytes, without its terminator) is not a command.
inline constexpr std::size_t maxLineBytes = 12'000'000;

}  // namespace pb
