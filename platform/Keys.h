// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace pb {

// The keys the logic tells apart. Each backend maps its native codes onto
// these (X11: whatever keycode the layout gives the keysym "v") and reports
// every other key as `other`.
enum class Key : std::int64_t {
    other = 0,
    v = 1,
};

// Modifier bits of an event's flags, as the logic names them. Each backend
// maps its own modifiers onto these; X11: Control → command, Mod1 (Alt) →
// option, Mod4 (Super) → control, Shift → shift, Lock → capsLock.
namespace event_flag {
inline constexpr std::uint64_t shift = 1u << 0;
inline constexpr std::uint64_t control = 1u << 1;
inline constexpr std::uint64_t option = 1u << 2;
inline constexpr std::uint64_t command = 1u << 3;
inline constexpr std::uint64_t capsLock = 1u << 4;
}  // namespace event_flag

}  // namespace pb
