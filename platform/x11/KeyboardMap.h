// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pb::x11 {

// The keys and modifiers we grab, recognise and synthesize, as the server's
// current keyboard mapping lays them out. Read again after every MappingNotify.
struct KeyboardMap {
    // Every keycode whose keysym is "v": the paste key whatever the layout.
    std::vector<xcb_keycode_t> vKeys;
    // The modifier mask that NumLock sets (0 when NumLock is not mapped).
    std::uint16_t numLockMask = 0;
    // The keycodes of each of the eight modifiers (Shift, Lock, Control, Mod1..Mod5).
    std::array<std::vector<xcb_keycode_t>, 8> modifierKeys;

    // Nothing when the server does not answer.
    static std::optional<KeyboardMap> read(xcb_connection_t* connection);

    bool isV(xcb_keycode_t keycode) const;
    bool isModifier(xcb_keycode_t keycode) const;
    // The lock combinations a grab of Control+V must cover: none, Lock, NumLock, both.
    std::vector<std::uint16_t> lockCombinations() const;
};

// Our modifier flags from an X11 modifier state: Control is Command, Mod1 (Alt)
// Option, Mod4 (Super) Control, Shift Shift and Lock Caps Lock.
std::uint64_t flagsFromState(std::uint16_t state);
// The X11 modifier mask for each of our flags, the reverse of flagsFromState.
std::uint16_t stateFromFlags(std::uint64_t flags);

}  // namespace pb::x11
