// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/XkbKeymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>

#include "platform/Keys.h"

namespace pb::wayland {

namespace {

// Wayland key codes are evdev codes; xkb's are those plus 8.
constexpr std::uint32_t evdevOffset = 8;

struct ContextFree {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
using Context = std::unique_ptr<xkb_context, ContextFree>;

// Ignoring the environment's names keeps `fallback` from picking up default rules or a layout set
// in the user's environment.
Context newContext() { return Context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES)); }

// As X11's IsModifierKey: Shift to Hyper, the ISO lock and level keys, Mode_switch, Num_Lock.
bool isModifierSym(xkb_keysym_t sym) {
    // Both tests rely on how the keysyms are numbered: the first range also takes in Caps_Lock and
    // Shift_Lock, the second the ISO group keys. Mode_switch and Num_Lock lie outside both and are
    // named singly.
    return (sym >= XKB_KEY_Shift_L && sym <= XKB_KEY_Hyper_R) || (sym >= XKB_KEY_ISO_Lock && sym <= XKB_KEY_ISO_Level5_Lock) ||
           sym == XKB_KEY_Mode_switch || sym == XKB_KEY_Num_Lock;
}

// Turns a modifier's index in this keymap into its bit: index 3 gives 1 << 3 = 8. A modifier the
// keymap lacks gives 0, which matches nothing in `flags` and adds nothing in `mask`. The bound of
// 32 keeps the shift defined.
std::uint32_t maskOf(xkb_keymap* keymap, const char* name) {
    const xkb_mod_index_t index = xkb_keymap_mod_get_index(keymap, name);
    return index == XKB_MOD_INVALID || index >= 32 ? 0u : 1u << index;
}

}  // namespace

void XkbKeymap::Free::operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }

XkbKeymap::~XkbKeymap() = default;

std::optional<XkbKeymap> XkbKeymap::compile(std::string_view text) {
    Context context = newContext();
    if (!context) return std::nullopt;
    // The protocol's text ends in a NUL; xkb wants the length without it.
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    // The keymap holds its own reference to the context, so ours may go when this function
    // returns.
    std::unique_ptr<xkb_keymap, Free> keymap(xkb_keymap_new_from_buffer(
        context.get(), text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    // The text is kept without the protocol's NUL, so whoever sends `text()` on must count one
    // byte more than its size.
    return XkbKeymap(std::move(keymap), std::string(text));
}

std::optional<XkbKeymap> XkbKeymap::fallback() {
    Context context = newContext();
    if (!context) return std::nullopt;
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, Free> keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return std::nullopt;
    // The string is allocated for the caller, who must release it with free; hence the copy before
    // the keymap and text move on.
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    if (!text) return std::nullopt;
    std::string copy(text);
    std::free(text);
    return XkbKeymap(std::move(keymap), std::move(copy));
}

// Everything the queries need is worked out once here, so `isV`, `vKey`, `isModifier`, `flags` and
// `mask` never go back to xkb.
XkbKeymap::XkbKeymap(std::unique_ptr<xkb_keymap, Free> keymap, std::string text)
    : keymap_(std::move(keymap)), text_(std::move(text)) {
    xkb_keymap* map = keymap_.get();
    for (xkb_keycode_t code = xkb_keymap_min_keycode(map); code <= xkb_keymap_max_keycode(map) && code >= evdevOffset;
         ++code) {
        bool v = false, modifier = false;
        // A key without symbols has no layouts and so joins neither list.
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(map, code);
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_keysym_t* syms = nullptr;
            // Level one: the key as typed without Shift, as the X11 tap matches keysyms.
            const int count = xkb_keymap_key_get_syms_by_level(map, code, layout, 0, &syms);
            for (int i = 0; i < count; ++i) {
                // One layout is enough, whichever is active: a key that types v only in the second
                // layout still counts. A capital V at this level does not.
                v = v || syms[i] == XKB_KEY_v;
                modifier = modifier || isModifierSym(syms[i]);
            }
        }
        // Stored as the protocol's code: xkb's 55 becomes 47. The loop condition keeps code at 8
        // or more, so the subtraction cannot wrap. Codes rise, so `vKey` finds the lowest one
        // first.
        if (v) vKeys_.push_back(code - evdevOffset);
        if (modifier) modifierKeys_.push_back(code - evdevOffset);
    }
    shift_ = maskOf(map, XKB_MOD_NAME_SHIFT);
    control_ = maskOf(map, XKB_MOD_NAME_CTRL);
    alt_ = maskOf(map, XKB_MOD_NAME_ALT);
    logo_ = maskOf(map, XKB_MOD_NAME_LOGO);
    caps_ = maskOf(map, XKB_MOD_NAME_CAPS);
}

bool XkbKeymap::isV(std::uint32_t key) const { return std::find(vKeys_.begin(), vKeys_.end(), key) != vKeys_.end(); }

std::optional<std::uint32_t> XkbKeymap::vKey() const {
    if (vKeys_.empty()) return std::nullopt;
    return vKeys_.front();
}

bool XkbKeymap::isModifier(std::uint32_t key) const {
    return std::find(modifierKeys_.begin(), modifierKeys_.end(), key) != modifierKeys_.end();
}

// With Shift at bit 0 and Control at bit 2, a mask of 5 gives shift and command. Modifiers without
// a flag here, such as Num Lock, are dropped.
std::uint64_t XkbKeymap::flags(std::uint32_t mask) const {
    // As on X11: Control is the paste shortcut's modifier (command), Alt option, Super control.
    std::uint64_t flags = 0;
    if (mask & shift_) flags |= event_flag::shift;
    if (mask & control_) flags |= event_flag::command;
    if (mask & alt_) flags |= event_flag::option;
    if (mask & logo_) flags |= event_flag::control;
    if (mask & caps_) flags |= event_flag::capsLock;
    return flags;
}

// A flag whose modifier this keymap lacks adds no bit, so the result can stand for fewer flags
// than were passed.
std::uint32_t XkbKeymap::mask(std::uint64_t flags) const {
    std::uint32_t mask = 0;
    if (flags & event_flag::shift) mask |= shift_;
    if (flags & event_flag::command) mask |= control_;
    if (flags & event_flag::option) mask |= alt_;
    if (flags & event_flag::control) mask |= logo_;
    if (flags & event_flag::capsLock) mask |= caps_;
    return mask;
}

}  // namespace pb::wayland
