// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/KeyboardMap.h"

#include <X11/keysym.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <memory>

#include "platform/Keys.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

namespace {

// Takes a snapshot of the server's keyboard mapping and translates between X11 modifier states and
// the program's own flags. KeyboardMap::read looks up keysyms and walks the modifier table to fill
// the struct; isV, isModifier and lockCombinations then answer from that copy without asking the
// server. The two flag translations need no snapshot and share one table, which keeps them each
// other's reverse.
struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};

// Gives an empty vector when no key carries the keysym. A repeated keycode is kept once, in the
// order found.
std::vector<xcb_keycode_t> keycodesOf(xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> keycodes;
    XPtr<xcb_keycode_t> list(xcb_key_symbols_get_keycode(symbols, keysym));
    for (const xcb_keycode_t* k = list.get(); k && *k != XCB_NO_SYMBOL; ++k)
        if (std::find(keycodes.begin(), keycodes.end(), *k) == keycodes.end()) keycodes.push_back(*k);
    return keycodes;
}

}  // namespace

std::optional<KeyboardMap> KeyboardMap::read(xcb_connection_t* connection) {
    std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter> symbols(xcb_key_symbols_alloc(connection));
    if (!symbols) return std::nullopt;
    // Sent before the keysym lookups, which wait for the keyboard mapping, so the two requests
    // overlap instead of costing a round trip each.
    auto modifiersCookie = xcb_get_modifier_mapping(connection);
    KeyboardMap map;
    map.vKeys = keycodesOf(symbols.get(), XK_v);
    const auto numLockKeys = keycodesOf(symbols.get(), XK_Num_Lock);

    XPtr<xcb_get_modifier_mapping_reply_t> modifiers(
        xcb_get_modifier_mapping_reply(connection, modifiersCookie, nullptr));
    if (!modifiers) return std::nullopt;
    const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
    const int perModifier = modifiers->keycodes_per_modifier;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int i = 0; i < perModifier; ++i) {
            // The table has one row per modifier. With four keycodes per modifier, Mod2 (row 4)
            // takes entries 16 to 19.
            const xcb_keycode_t keycode = keycodes[modifier * perModifier + i];
            // Zero pads a row with fewer keys; real keycodes start at 8.
            if (keycode == 0) continue;
            map.modifierKeys[static_cast<std::size_t>(modifier)].push_back(keycode);
            // NumLock on row 4 gives 1 << 4 = 0x10. If several rows hold a NumLock key, the last
            // one wins.
            if (std::find(numLockKeys.begin(), numLockKeys.end(), keycode) != numLockKeys.end())
                map.numLockMask = static_cast<std::uint16_t>(1u << modifier);
        }
    }
    return map;
}

bool KeyboardMap::isV(xcb_keycode_t keycode) const {
    return std::find(vKeys.begin(), vKeys.end(), keycode) != vKeys.end();
}

bool KeyboardMap::isModifier(xcb_keycode_t keycode) const {
    // Covers all eight rows, so Caps Lock and NumLock keys count as modifiers too.
    return std::any_of(modifierKeys.begin(), modifierKeys.end(), [&](const std::vector<xcb_keycode_t>& keys) {
        return std::find(keys.begin(), keys.end(), keycode) != keys.end();
    });
}

std::vector<std::uint16_t> KeyboardMap::lockCombinations() const {
    std::vector<std::uint16_t> combinations{0, XCB_MOD_MASK_LOCK};
    // A grab matches the modifier state exactly, so each lock state needs its own entry. NumLock
    // at 0x10 gives 0, 0x02, 0x10 and 0x12; without NumLock only the first two remain, with no
    // duplicates.
    if (numLockMask != 0 && numLockMask != XCB_MOD_MASK_LOCK) {
        combinations.push_back(numLockMask);
        combinations.push_back(static_cast<std::uint16_t>(numLockMask | XCB_MOD_MASK_LOCK));
    }
    return combinations;
}

namespace {
struct FlagMask {
    std::uint64_t flag;
    std::uint16_t mask;
};
constexpr FlagMask flagMasks[] = {
    {event_flag::command, XCB_MOD_MASK_CONTROL}, {event_flag::option, XCB_MOD_MASK_1},
    {event_flag::control, XCB_MOD_MASK_4},       {event_flag::shift, XCB_MOD_MASK_SHIFT},
    {event_flag::capsLock, XCB_MOD_MASK_LOCK},
};
}  // namespace

// Bits outside the table are dropped: Control with NumLock on Mod2 (0x14) gives the command flag
// alone, which stateFromFlags turns back into 0x04.
std::uint64_t flagsFromState(std::uint16_t state) {
    std::uint64_t flags = 0;
    for (const auto& [flag, mask] : flagMasks)
        if (state & mask) flags |= flag;
    return flags;
}

std::uint16_t stateFromFlags(std::uint64_t flags) {
    std::uint16_t state = 0;
    for (const auto& [flag, mask] : flagMasks)
        if (flags & flag) state = static_cast<std::uint16_t>(state | mask);
    return state;
}

}  // namespace pb::x11
