// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct zwp_virtual_keyboard_v1;

namespace pb::wayland::test {

// The user's keyboard in a headless wlroots session: one virtual keyboard, on a
// connection of its own, with one US keymap for its whole life, as a physical
// keyboard keeps its own (a tool that uploads a keymap per run, as wtype does, is
// not what a user types on). Each call returns once the compositor has the keys.
class VirtualUser {
public:
    // Nothing, saying why, without a compositor or its virtual keyboard.
    static std::unique_ptr<VirtualUser> connect(std::string& why);
    ~VirtualUser();

    // Each character pressed and released (Shift where it needs it); false for one the keymap lacks.
    bool type(const std::string& text);
    // Modifiers ("ctrl", "shift", "alt", "super") held around one key named by its keysym ("v", "F12").
    bool chord(const std::vector<std::string>& modifiers, const std::string& key);
    // One key down or up, by keysym name.
    bool press(const std::string& key, bool down);

private:
    struct Stroke {
        std::uint32_t key;  // evdev
        bool shift;
    };
    VirtualUser() = default;
    std::optional<Stroke> strokeFor(std::uint32_t keysym) const;
    bool hold(const std::string& modifier, bool down);
    void key(std::uint32_t code, bool down);
    bool sync();

    wl_display* display_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::map<std::uint32_t, Stroke> strokes_;
    std::map<std::string, std::uint32_t> masks_;
    std::uint32_t held_ = 0;
};

}  // namespace pb::wayland::test
