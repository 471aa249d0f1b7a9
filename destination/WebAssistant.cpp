// SPDX-License-Identifier: Apache-2.0
#include "destination/WebAssistant.h"

#include <array>
#include <string_view>
#include <utility>

#include "destination/TextFolding.h"

namespace pb {

// Matches a URL against a fixed table of hosts once its scheme, port and user info have passed;
// the first test that fails gives nullopt.
std::optional<Assistant> webAssistant(const Url& url) {
    static constexpr std::array<std::pair<std::string_view, Assistant>, 4> trustedHosts{{
        {"chatgpt.com", Assistant::chatGPT},
        {"chat.openai.com", Assistant::chatGPT},
        {"claude.ai", Assistant::claude},
        {"gemini.google.com", Assistant::gemini},
    }};
    if (!url.scheme() || lowercased(*url.scheme()) != "https") return std::nullopt;
    // An absent port passes like an explicit 443; 8443 does not.
    if (url.port() && *url.port() != 443) return std::nullopt;
    if (url.user() || url.password()) return std::nullopt;
    if (!url.host()) return std::nullopt;
    const std::string host = lowercased(*url.host());
    for (const auto& [trusted, assistant] : trustedHosts)
        if (host == trusted) return assistant;
    return std::nullopt;
}

}  // namespace pb
