// SPDX-License-Identifier: Apache-2.0
// The user's keyboard in a headless wlroots session: one virtual keyboard with one US
// keymap for the whole run, as a physical keyboard keeps its own (a tool that uploads a
// keymap per run, as wtype does, is not what a user types on). Reads commands on stdin,
// one per line, and answers "ok" once the compositor has them:
//   type TEXT      each character pressed and released (Shift where the character needs it)
//   chord ctrl+v   modifiers (ctrl, shift, alt, super) held around one key
//   press KEY / release KEY    one key down or up, by its keysym name (v, Control_L, ...)
//   sync           nothing; the answer says everything before it reached the compositor
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

constexpr std::uint32_t evdevOffset = 8;

struct Session {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* session = static_cast<Session*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !session->seat)
        session->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        session->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}

struct Stroke {
    std::uint32_t key;  // evdev
    bool shift;
};

class Keyboard {
public:
    Keyboard(wl_display* display, zwp_virtual_keyboard_v1* keyboard, xkb_keymap* keymap)
        : display_(display), keyboard_(keyboard) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            for (xkb_level_index_t level = 0; level < 2; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
                for (int i = 0; i < count; ++i)
                    if (code >= evdevOffset) strokes_.try_emplace(syms[i], Stroke{code - evdevOffset, level == 1});
            }
        }
        masks_["shift"] = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
        masks_["ctrl"] = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
        masks_["alt"] = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_ALT);
        masks_["super"] = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_LOGO);
        modifierKeys_ = {{"shift", "Shift_L"}, {"ctrl", "Control_L"}, {"alt", "Alt_L"}, {"super", "Super_L"}};
    }

    bool run(const std::string& line) {
        std::istringstream words(line);
        std::string verb, rest;
        words >> verb;
        std::getline(words >> std::ws, rest);
        if (verb == "type") {
            for (unsigned char c : rest) {
                const auto stroke = strokeFor(xkb_utf32_to_keysym(c));
                if (!stroke) return false;
                if (stroke->shift) hold("shift", true);
                key(stroke->key, true);
                key(stroke->key, false);
                if (stroke->shift) hold("shift", false);
            }
            return true;
        }
        if (verb == "chord") {
            std::vector<std::string> parts;
            std::stringstream split(rest);
            for (std::string part; std::getline(split, part, '+');) parts.push_back(part);
            if (parts.empty()) return false;
            const auto stroke = strokeFor(xkb_keysym_from_name(parts.back().c_str(), XKB_KEYSYM_NO_FLAGS));
            if (!stroke) return false;
            parts.pop_back();
            for (const auto& modifier : parts)
                if (!hold(modifier, true)) return false;
            key(stroke->key, true);
            key(stroke->key, false);
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) hold(*it, false);
            return true;
        }
        if (verb == "press" || verb == "release") {
            const auto stroke = strokeFor(xkb_keysym_from_name(rest.c_str(), XKB_KEYSYM_NO_FLAGS));
            if (!stroke) return false;
            key(stroke->key, verb == "press");
            return true;
        }
        return verb == "sync";
    }

private:
    std::optional<Stroke> strokeFor(xkb_keysym_t sym) const {
        const auto found = strokes_.find(sym);
        if (found == strokes_.end()) return std::nullopt;
        return found->second;
    }
    bool hold(const std::string& modifier, bool down) {
        const auto mask = masks_.find(modifier);
        if (mask == masks_.end()) return false;
        const auto stroke = strokeFor(xkb_keysym_from_name(modifierKeys_[modifier].c_str(), XKB_KEYSYM_NO_FLAGS));
        if (!stroke) return false;
        // As a keyboard does: the modifier's key, then the state it makes.
        key(stroke->key, down);
        held_ = down ? held_ | mask->second : held_ & ~mask->second;
        zwp_virtual_keyboard_v1_modifiers(keyboard_, held_, 0, 0, 0);
        return true;
    }
    void key(std::uint32_t code, bool down) {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        zwp_virtual_keyboard_v1_key(keyboard_, static_cast<std::uint32_t>(
                                                   std::chrono::duration_cast<std::chrono::milliseconds>(now).count()),
                                    code, down ? 1 : 0);
        wl_display_flush(display_);
    }

    wl_display* display_;
    zwp_virtual_keyboard_v1* keyboard_;
    std::map<xkb_keysym_t, Stroke> strokes_;
    std::map<std::string, std::uint32_t> masks_;
    std::map<std::string, std::string> modifierKeys_;
    std::uint32_t held_ = 0;
};

}  // namespace

int main() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "user-keyboard: no Wayland compositor\n");
        return 1;
    }
    Session session;
    static const wl_registry_listener listener{&global, &globalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, &session);
    wl_display_roundtrip(display);
    if (!session.seat || !session.manager) {
        std::fprintf(stderr, "user-keyboard: the compositor offers no virtual keyboard\n");
        return 1;
    }
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) {
        std::fprintf(stderr, "user-keyboard: no keymap\n");
        return 1;
    }
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    const std::size_t size = std::strlen(text) + 1;
    if (fd < 0 || write(fd, text, size) != static_cast<ssize_t>(size)) return 1;
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(session.manager, session.seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
    close(fd);
    std::free(text);
    wl_display_roundtrip(display);
    Keyboard user(display, keyboard, keymap);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        const bool done = user.run(line);
        if (wl_display_roundtrip(display) < 0) return 1;
        std::cout << (done ? "ok" : "unknown") << std::endl;
    }
    return 0;
}
