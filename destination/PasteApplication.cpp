// SPDX-License-Identifier: Apache-2.0
#include "destination/PasteApplication.h"

#include <array>
#include <utility>


namespace pb {

std::optional<PasteApplication> PasteApplication::fromBundleID(std::optional<std::string_view> bundleID) {
    if (!bundleID) return std::nullopt;
    static const std::array<std::pair<std::string_view, PasteApplication>, 11> rows{{
        {codexBundleID, desktop(Assistant::chatGPT)},
        {"com.openai.chat", desktop(Assistant::chatGPT)},
        {"com.anthropic.claudefordesktop", desktop(Assistant::claude)},
        {"com.google.GeminiMacOS", desktop(Assistant::gemini)},
        {"com.google.Chrome", browser()},
        {"com.apple.Safari", browser()},
        {"org.mozilla.firefox", browser()},
        {"com.microsoft.edgemac", browser()},
        {"com.brave.Browser", browser()},
        {"company.thebrowser.Browser", browser()},
        {"org.chromium.Chromium", browser()},
    }};
    for (const auto& [id, application] : rows)
        if (id == *bundleID) return application;
    return std::nullopt;
}

}  // namespace pb
