// SPDX-License-Identifier: Apache-2.0
#include "destination/PasteApplication.h"

#include <array>
#include <utility>

namespace pb {

// Looks up a bundle identifier in a fixed table that is built on the first call and returns a copy
// of the matching row. Desktop rows name their assistant; browser rows leave it to the page and
// say whether the browser is built on Chromium. An identifier that differs only in case, such as
// "com.google.chrome", finds nothing.
std::optional<PasteApplication> PasteApplication::fromBundleID(std::optional<std::string_view> bundleID) {
    if (!bundleID) return std::nullopt;
    constexpr bool chromium = true;
    static const std::array<std::pair<std::string_view, PasteApplication>, 11> rows{{
        {codexBundleID, desktop(Assistant::chatGPT)},
        {"com.openai.chat", desktop(Assistant::chatGPT)},
        {"com.anthropic.claudefordesktop", desktop(Assistant::claude)},
        {"com.google.GeminiMacOS", desktop(Assistant::gemini)},
        {"com.google.Chrome", browser(chromium)},
        {"com.apple.Safari", browser()},
        {"org.mozilla.firefox", browser()},
        {"com.microsoft.edgemac", browser(chromium)},
        {"com.brave.Browser", browser(chromium)},
        {"company.thebrowser.Browser", browser(chromium)},
        {"org.chromium.Chromium", browser(chromium)},
    }};
    for (const auto& [id, application] : rows)
        if (id == *bundleID) return application;
    return std::nullopt;
}

}  // namespace pb
