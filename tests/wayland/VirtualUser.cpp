// SPDX-License-Identifier: Apache-2.0
#include "tests/wayland/VirtualUser.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace pb::wayland::test {

namespace {

// Acts as a user's keyboard on a Wayland seat. connect() binds the seat and the virtual keyboard
// manager, sends a US keymap, and builds from that same keymap the tables that turn keysyms into
// key codes and modifier names into state bits. type, chord and press look keys up there, send
// them through key() and hold(), and finish with sync(), so the compositor has handled the keys
// once they return true. The held modifier state carries over from one call to the next.
constexpr std::uint32_t evdevOffset = 8;

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}

// For each modifier, the first name finds its bit in the keymap's modifier state and the second is
// the keysym of the key that is pressed for it.
const std::map<std::string, std::pair<const char*, const char*>> modifierNames{
    {"shift", {XKB_MOD_NAME_SHIFT, "Shift_L"}},
    {"ctrl", {XKB_MOD_NAME_CTRL, "Control_L"}},
    {"alt", {XKB_MOD_NAME_ALT, "Alt_L"}},
    {"super", {XKB_MOD_NAME_LOGO, "Super_L"}},
};

}  // namespace

std::unique_ptr<VirtualUser> VirtualUser::connect(std::string& why) {
    std::unique_ptr<VirtualUser> user(new VirtualUser());
    user->display_ = wl_display_connect(nullptr);
    if (!user->display_) return why = "no Wayland compositor", nullptr;
    Globals globals;
    static const wl_registry_listener listener{&global, &globalRemove};
    wl_registry* registry = wl_display_get_registry(user->display_);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(user->display_);
    wl_registry_destroy(registry);
    if (!globals.seat || !globals.manager) return why = "the compositor offers no virtual keyboard", nullptr;

    // The context ignores the XKB_DEFAULT_ environment variables, so the tester's own keyboard
    // settings do not alter the keymap.
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                       &xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    char* text = keymap ? xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) return why = "no US keymap (xkbcommon)", nullptr;
    // The terminating zero is counted, both in what is written and in the size announced to the
    // compositor.
    const std::size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text, size) == static_cast<ssize_t>(size);
    std::free(text);
    if (!written) return why = "cannot write the keymap", nullptr;
    user->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);
    zwp_virtual_keyboard_v1_keymap(user->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(size));
    // libwayland duplicates a descriptor when it queues the request, so ours can be closed before
    // anything is flushed.
    close(fd);
    zwp_virtual_keyboard_manager_v1_destroy(globals.manager);
    wl_seat_destroy(globals.seat);

    xkb_keymap* map = keymap.get();
    // Keycodes in the keymap lie 8 above the evdev codes the protocol carries: V is 55 here and 47
    // when sent. try_emplace keeps the first stroke found for a keysym, so a lower keycode wins,
    // and on one key the unshifted level wins over the shifted.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(map); code <= xkb_keymap_max_keycode(map); ++code) {
        for (xkb_level_index_t level = 0; level < 2; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(map, code, 0, level, &syms);
            for (int i = 0; i < count; ++i)
                if (code >= evdevOffset) user->strokes_.try_emplace(syms[i], Stroke{code - evdevOffset, level == 1});
        }
    }
    // The index is a bit position: Control has index 2, so its mask is 1 << 2 = 4.
    for (const auto& [name, modifier] : modifierNames)
        user->masks_[name] = 1u << xkb_keymap_mod_get_index(map, modifier.first);
    // The round trip brings back any protocol error, such as a refused keyboard, before a test
    // starts typing.
    if (!user->sync()) return why = "the compositor refused the virtual keyboard", nullptr;
    return user;
}

VirtualUser::~VirtualUser() {
    if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
    if (display_) {
        // Disconnecting does not send what is still queued, so the keyboard's destroy request is
        // flushed first.
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
}

bool VirtualUser::type(const std::string& text) {
    // Each byte is taken as one code point, so the text should be ASCII. "A" becomes Shift down,
    // the A key down and up, then Shift up.
    for (unsigned char c : text) {
        const auto stroke = strokeFor(xkb_utf32_to_keysym(c));
        if (!stroke) return false;
        if (stroke->shift) hold("shift", true);
        key(stroke->key, true);
        key(stroke->key, false);
        if (stroke->shift) hold("shift", false);
    }
    return sync();
}

bool VirtualUser::chord(const std::vector<std::string>& modifiers, const std::string& name) {
    const auto stroke = strokeFor(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
    if (!stroke) return false;
    for (const auto& modifier : modifiers)
        if (!hold(modifier, true)) return false;
    key(stroke->key, true);
    key(stroke->key, false);
    // Modifiers are released in reverse order, as fingers would. The stroke's own shift is not
    // applied in a chord, so a caller who wants Shift has to list it.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) hold(*it, false);
    return sync();
}

bool VirtualUser::press(const std::string& name, bool down) {
    // A modifier's key makes its state too, as a keyboard's would.
    for (const auto& [modifier, names] : modifierNames)
        if (name == names.second) return hold(modifier, down) && sync();
    const auto stroke = strokeFor(xkb_keysym_from_name(name.c_str(), XKB_KEYSYM_NO_FLAGS));
    if (!stroke) return false;
    key(stroke->key, down);
    return sync();
}

std::optional<VirtualUser::Stroke> VirtualUser::strokeFor(std::uint32_t keysym) const {
    const auto found = strokes_.find(keysym);
    if (found == strokes_.end()) return std::nullopt;
    return found->second;
}

bool VirtualUser::hold(const std::string& modifier, bool down) {
    const auto mask = masks_.find(modifier);
    const auto names = modifierNames.find(modifier);
    if (mask == masks_.end() || names == modifierNames.end()) return false;
    const auto stroke = strokeFor(xkb_keysym_from_name(names->second.second, XKB_KEYSYM_NO_FLAGS));
    if (!stroke) return false;
    // As a keyboard does: the modifier's key, then the state it makes.
    key(stroke->key, down);
    // The protocol takes the whole modifier state, not a change to it. With Shift already held
    // (1), adding ctrl (4) sends 5, and releasing ctrl sends 1 again, so the earlier Shift
    // survives a chord.
    held_ = down ? held_ | mask->second : held_ & ~mask->second;
    zwp_virtual_keyboard_v1_modifiers(keyboard_, held_, 0, 0, 0);
    return true;
}

void VirtualUser::key(std::uint32_t code, bool down) {
    // The protocol's timestamp is 32 bits of milliseconds, so the cast wraps about every 49.7
    // days; the steady clock keeps it from jumping when the wall clock is set.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(now.count()), code, down ? 1 : 0);
}

bool VirtualUser::sync() { return wl_display_roundtrip(display_) >= 0; }

}  // namespace pb::wayland::test
