// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Keys.h"
#include "platform/wayland/XkbKeymap.h"

namespace pb::wayland {
namespace {

// A keymap as a compositor sends it: xkb text for a keyboard's layouts.
std::string keymapText(const char* layout, const char* variant = "") {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES),
                                                                       &xkb_context_unref);
    const xkb_rule_names names{"evdev", "pc105", layout, variant, ""};
    std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
        xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), &xkb_keymap_unref);
    if (!keymap) return {};
    char* text = xkb_keymap_get_as_string(keymap.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string copy(text);
    std::free(text);
    return copy;
}

// evdev codes of a PC keyboard.
constexpr std::uint32_t keyV = 47, keyDot = 52, keyLeftCtrl = 29, keyCapsLock = 58, keyA = 30;

TEST(XkbKeymap, FindsTheKeyThatTypesVWhereverTheLayoutPutsIt) {
    auto us = XkbKeymap::compile(keymapText("us"));
    ASSERT_TRUE(us);
    EXPECT_TRUE(us->isV(keyV));
    EXPECT_EQ(us->vKey(), keyV);
    EXPECT_FALSE(us->isV(keyA));

    // Dvorak types v on the key that is "." on a US keyboard.
    auto dvorak = XkbKeymap::compile(keymapText("us", "dvorak"));
    ASSERT_TRUE(dvorak);
    EXPECT_TRUE(dvorak->isV(keyDot));
    EXPECT_FALSE(dvorak->isV(keyV));

    // With Russian first and US second the V key types v in the second layout: Ctrl+V still pastes there.
    auto ruUs = XkbKeymap::compile(keymapText("ru,us"));
    ASSERT_TRUE(ruUs);
    EXPECT_TRUE(ruUs->isV(keyV));
    // Russian alone has no v at all: no key is the paste shortcut's.
    auto ru = XkbKeymap::compile(keymapText("ru"));
    ASSERT_TRUE(ru);
    EXPECT_FALSE(ru->vKey().has_value());
}

TEST(XkbKeymap, ModifierKeysAreNoPresses) {
    auto us = XkbKeymap::compile(keymapText("us"));
    ASSERT_TRUE(us);
    EXPECT_TRUE(us->isModifier(keyLeftCtrl));
    EXPECT_TRUE(us->isModifier(keyCapsLock));
    EXPECT_FALSE(us->isModifier(keyA));
    EXPECT_FALSE(us->isModifier(keyV));
}

TEST(XkbKeymap, ModifierMasksMapOntoOurFlagsBothWays) {
    auto us = XkbKeymap::compile(keymapText("us"));
    ASSERT_TRUE(us);
    for (std::uint64_t flags : {event_flag::command, event_flag::shift | event_flag::command, event_flag::option,
                                event_flag::control, event_flag::capsLock, std::uint64_t{0}}) {
        EXPECT_EQ(us->flags(us->mask(flags)), flags) << flags;
    }
    // A mask bit we do not name (NumLock: Mod2, index 4 in every keymap xkbcommon makes) is no flag.
    EXPECT_EQ(us->flags(us->mask(event_flag::command) | (1u << 4)), event_flag::command);
}

TEST(XkbKeymap, TextThatIsNoKeymapDoesNotCompile) {
    EXPECT_FALSE(XkbKeymap::compile("xkb_keymap { nonsense"));
    EXPECT_FALSE(XkbKeymap::compile(""));
    // The protocol's text carries a final NUL: it compiles all the same.
    EXPECT_TRUE(XkbKeymap::compile(keymapText("us") + std::string(1, '\0')));
}

TEST(XkbKeymap, TheFallbackIsACompleteUsKeymap) {
    auto fallback = XkbKeymap::fallback();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->vKey(), keyV);
    EXPECT_TRUE(XkbKeymap::compile(fallback->text()));
}

}  // namespace
}  // namespace pb::wayland
