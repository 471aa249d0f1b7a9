#pragma once

#include <cstdint>

namespace pb {

inline constexpr std::int64_t vKeyCode = 9;

// Command-V and nothing else among Shift, Option and Control.
constexpr bool isPasteShortcut(std::int64_t key, bool command, bool extraModifiers) {
    return key == vKeyCode && command && !extraModifiers;
}

}  // namespace pb
