// SPDX-License-Identifier: Apache-2.0
#include "platform/ApplicationIdentity.h"

#include <algorithm>
#include <array>
#include <utility>

namespace pb {

namespace {
// Maps the class name a desktop reports for a window to a reverse-DNS identifier by a linear
// search through a fixed table. Case folding covers ASCII letters alone, so the locale plays no
// part and other bytes must match exactly. Several names may share one identifier, as the release
// channels of a browser do.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Sizes are compared first because std::equal takes its length from `a` and would read past a
    // shorter `b`.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

// The returned view points at a string literal, so it stays valid however briefly `className`
// lives.
std::optional<std::string_view> bundleIdentifierForApplicationClass(std::string_view className) {
    // The assistants' Electron builds for Linux name their windows after the product; a
    // native Wayland browser's app_id is its desktop file's name (chromium, firefox-esr).
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> classes{{
        {"Claude", "com.anthropic.claudefordesktop"},
        {"Codex", "com.openai.codex"},
        {"Chromium", "org.chromium.Chromium"},
        {"Chromium-browser", "org.chromium.Chromium"},
        {"Google-chrome", "com.google.Chrome"},
        {"Google-chrome-beta", "com.google.Chrome"},
        {"Google-chrome-unstable", "com.google.Chrome"},
        {"firefox", "org.mozilla.firefox"},
        {"firefox-esr", "org.mozilla.firefox"},
        {"org.mozilla.firefox", "org.mozilla.firefox"},
        {"Brave-browser", "com.brave.Browser"},
        {"Brave-browser-beta", "com.brave.Browser"},
        {"Brave-browser-nightly", "com.brave.Browser"},
        {"Microsoft-edge", "com.microsoft.edgemac"},
        {"Microsoft-edge-beta", "com.microsoft.edgemac"},
        {"Microsoft-edge-dev", "com.microsoft.edgemac"},
        {"org.chromium.Chromium", "org.chromium.Chromium"},
        {"com.google.Chrome", "com.google.Chrome"},
    }};
    // Whole names are compared, not prefixes, so each channel needs its own row.
    for (const auto& [name, identifier] : classes)
        if (equalIgnoringCase(name, className)) return identifier;
    return std::nullopt;
}

}  // namespace pb
