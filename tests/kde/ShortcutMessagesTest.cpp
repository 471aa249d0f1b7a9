// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>

#include "platform/kde/ActiveWindowScript.h"
#include "platform/kde/KdeKeys.h"
#include "platform/kde/ShortcutMessages.h"

namespace pb::kde {
namespace {

// Checks, without a bus, what is said to kglobalaccel and KWin and how their answers are read.
// Outgoing arguments are built and compared as printed GVariant text. Incoming replies are parsed
// from such text and handed to the readers, with malformed and foreign ones among them. The
// process id inside an action name ties the tests together: it is written into the arguments, read
// back by actionOwner and used to find abandoned actions. The last tests cover the script sent to
// KWin and the strings it calls back with.
std::string printed(GVariant* value) {
    g_variant_ref_sink(value);
    gchar* text = g_variant_print(value, TRUE);
    std::string result(text);
    g_free(text);
    g_variant_unref(value);
    return result;
}

// What kglobalaccel's D-Bus signatures take; a wrong type is refused by the bus, a wrong flag
// leaves Ctrl+V inactive or loads the user's saved keys instead.
TEST(ShortcutMessages, ArgumentsHaveKGlobalAccelsSignatures) {
    EXPECT_EQ(printed(setControlVArguments(4242)),
              "(['paste-bridge', 'paste-4242', 'paste-bridge', 'Paste annotated screenshots (while a bundle is "
              "armed)'], [67108950], uint32 6)");
    // Qt adds the modifier to the key: Control 0x04000000 (67108864) plus V 0x56 (86) is 67108950.
    EXPECT_EQ(qtControlV, 67108950);
    // The first 32 characters reach just into the third string, so they cover the component and
    // the action name with its process id.
    EXPECT_EQ(printed(actionIdArguments(7)).substr(0, 32), "(['paste-bridge', 'paste-7', 'pa");
    EXPECT_EQ(printed(doRegisterArguments(7)), printed(actionIdArguments(7)));
    EXPECT_EQ(printed(shortcutsByKeyArguments()), "(67108950,)");
}

// 0 means "not ours", so a name must be the exact lower-case prefix followed by nothing but a
// positive number that fits a process id.
TEST(ShortcutMessages, ActionNamesCarryTheirProcessAndNothingElseReadsAsOurs) {
    const std::pair<std::string_view, ProcessId> cases[] = {
        {"paste-4242", 4242}, {"paste-1", 1}, {"paste-", 0}, {"paste-12x", 0}, {"paste--3", 0},
        {"paste-0", 0},       {"Paste-5", 0}, {"other-5", 0}, {"", 0},        {"paste-99999999999", 0},
    };
    for (const auto& [name, pid] : cases) EXPECT_EQ(actionOwner(name), pid) << name;
    EXPECT_EQ(actionOwner(actionName(31337)), 31337);
}

TEST(ShortcutMessages, ReadsWhetherCtrlVIsOurs) {
    auto reply = [](const char* text) { return g_variant_ref_sink(g_variant_parse(nullptr, text, nullptr, nullptr, nullptr)); };
    // With no type given, the parser infers it from the text; an empty array has nothing to infer
    // from, hence the @ai.
    const std::pair<const char*, bool> cases[] = {
        {"([67108950],)", true},
        {"([0, 67108950],)", true},
        {"(@ai [],)", false},  // refused: another component has the key
        {"([67108951],)", false},
        {"('67108950',)", false},  // not kglobalaccel's answer
    };
    for (const auto& [text, held] : cases) {
        GVariant* value = reply(text);
        EXPECT_EQ(holdsControlV(value), held) << text;
        g_variant_unref(value);
    }
    EXPECT_FALSE(holdsControlV(nullptr));
}

TEST(ShortcutMessages, NamesOtherOwnersOfCtrlVButNotOurs) {
    // The first entry belongs to our own component and is left out, although it holds the same
    // key. The second is reported as component/action.
    GVariant* value = g_variant_ref_sink(g_variant_parse(
        G_VARIANT_TYPE("(a(ssssssaiai))"),
        "([('paste-1', 'P', 'paste-bridge', 'p', 'default', 'D', [67108950], @ai []),"
        " ('Paste', 'Paste', 'klipper', 'Klipper', 'default', 'D', [67108950], [67108950])],)",
        nullptr, nullptr, nullptr));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(otherOwnersOfControlV(value), std::vector<std::string>{"klipper/Paste"});
    g_variant_unref(value);
}

TEST(ShortcutMessages, AbandonedActionsAreOursWhoseProcessIsGone) {
    GVariant* value = g_variant_ref_sink(
        g_variant_parse(nullptr, "(['paste-10', 'paste-20', 'other', 'paste-x'],)", nullptr, nullptr, nullptr));
    // The lambda stands in for the check for a living process: only 20 lives. So paste-10 is
    // abandoned, paste-20 is still in use, and the other two names carry no process id and must be
    // left alone.
    const auto abandoned = abandonedActions(value, [](ProcessId pid) { return pid == 20; });
    EXPECT_EQ(abandoned, std::vector<std::string>{"paste-10"});
    g_variant_unref(value);
}

TEST(ActiveWindowScript, CallsBackTheUniqueNameAndRefusesAnythingThatCouldBreakOutOfItsString) {
    const auto script = activeWindowScript(":1.42");
    ASSERT_TRUE(script);
    EXPECT_NE(script->find("var target = \":1.42\";"), std::string::npos);
    // Both generations of KWin's scripting names: 6 has only the window ones, 5.27 only the client ones.
    EXPECT_NE(script->find("workspace.windowActivated || workspace.clientActivated"), std::string::npos);
    // The test is against undefined and not a plain ||, because a null activeWindow would
    // otherwise fall through to activeClient.
    EXPECT_NE(script->find("workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient"),
              std::string::npos);
    EXPECT_NE(script->find("\"/org/pastebridge/ActiveWindow\", \"org.pastebridge.ActiveWindow\", \"Activated\""),
              std::string::npos);
    // The name is placed between double quotes in the script, so a quote would end the string and
    // a backslash would escape its closing quote.
    for (const char* bad : {"", ":1.2\"; evil(); \"", "a b", ":1.2\\"}) EXPECT_FALSE(activeWindowScript(bad)) << bad;
}

TEST(ActiveWindowScript, ReadsTheActivation) {
    EXPECT_EQ(readActivation("5727", "chromium", "Claude - Chromium"),
              (ActiveWindow{5727, "chromium", "Claude - Chromium"}));
    // Process id 0 with empty texts is a valid activation; only a process id that is not a plain
    // number is refused.
    EXPECT_EQ(readActivation("0", "", ""), (ActiveWindow{0, "", ""}));
    for (const char* pid : {"", "-1", "12a", "undefined"}) EXPECT_FALSE(readActivation(pid, "x", "y")) << pid;
}

}  // namespace
}  // namespace pb::kde
