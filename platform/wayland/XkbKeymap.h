// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace pb::wayland {

// A keyboard's keymap as a Wayland keyboard sends it (xkb text), read for what the
// tap tells apart: which keys type "v" in some layout, which keys are modifiers,
// and how the modifier masks of `modifiers` events map onto our flags. Keys are
// the protocol's (evdev) codes.
class XkbKeymap {
public:
    // Nothing when the text does not compile.
    static std::optional<XkbKeymap> compile(std::string_view text);
    // A complete keymap of the default rules and layout, for our own keyboard when
    // the one it mirrors lacks a key we must send.
    static std::optional<XkbKeymap> fallback();

    XkbKeymap(XkbKeymap&&) noexcept = default;
    XkbKeymap& operator=(XkbKeymap&&) noexcept = default;
    ~XkbKeymap();

    const std::string& text() const { return text_; }
    bool isV(std::uint32_t key) const;
    // The first key that types "v", if any.
    std::optional<std::uint32_t> vKey() const;
    // A key whose only job is a modifier or lock (Shift, Control, Caps Lock, ...): no press of its own.
    bool isModifier(std::uint32_t key) const;
    // event_flag bits for the effective modifier mask (depressed | latched | locked).
    std::uint64_t flags(std::uint32_t mask) const;
    // The modifier mask for event_flag bits: the inverse of `flags`.
    std::uint32_t mask(std::uint64_t flags) const;

private:
    struct Free {
        void operator()(xkb_keymap* keymap) const;
    };
    XkbKeymap(std::unique_ptr<xkb_keymap, Free> keymap, std::string text);

    std::unique_ptr<xkb_keymap, Free> keymap_;
    std::string text_;
    std::vector<std::uint32_t> vKeys_;
    std::vector<std::uint32_t> modifierKeys_;
    std::uint32_t shift_ = 0, control_ = 0, alt_ = 0, logo_ = 0, caps_ = 0;
};

}  // namespace pb::wayland
