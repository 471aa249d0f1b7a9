// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/x11/WindowClassIdentity.h"

namespace pb::x11 {
namespace {

using namespace std::string_view_literals;

// Checks how the raw WM_CLASS value, an instance name and a class name each ended by a NUL, is
// mapped to an application identifier. Each row pairs one value with the identifier wanted, or
// with nothing when the class is unknown or absent.
TEST(WindowClassIdentity, KnownBrowsersAndAssistantsByTheirClassPart) {
    // The sv suffix takes the length from the literal, so inner NULs survive: "x\0Chromium"sv has
    // 10 characters, instance x and class Chromium. A plain pointer would end after x.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"chromium\0Chromium\0"sv, "org.chromium.Chromium"},
        {"chromium (/tmp/profile)\0Chromium\0"sv, "org.chromium.Chromium"},
        {"chromium-browser\0Chromium-browser\0"sv, "org.chromium.Chromium"},
        {"google-chrome\0Google-chrome\0"sv, "com.google.Chrome"},
        {"Navigator\0firefox\0"sv, "org.mozilla.firefox"},
        {"Navigator\0Firefox\0"sv, "org.mozilla.firefox"},
        {"Navigator\0firefox-esr\0"sv, "org.mozilla.firefox"},
        {"brave-browser\0Brave-browser\0"sv, "com.brave.Browser"},
        {"microsoft-edge\0Microsoft-edge\0"sv, "com.microsoft.edgemac"},
        {"claude\0Claude\0"sv, "com.anthropic.claudefordesktop"},
        {"codex\0Codex\0"sv, "com.openai.codex"},
        {"xterm\0XTerm\0"sv, std::nullopt},
        {"Chromium\0Something\0"sv, std::nullopt},  // only the class part counts
        {"Chromium"sv, std::nullopt},               // malformed: no class part
        {""sv, std::nullopt},
        {"x\0Chromium"sv, "org.chromium.Chromium"},  // a last terminator missing
    };
    for (const auto& [wmClass, expected] : cases)
        EXPECT_EQ(bundleIdentifierForWindowClass(wmClass), expected) << wmClass;
}

}  // namespace
}  // namespace pb::x11
