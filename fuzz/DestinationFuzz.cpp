// SPDX-License-Identifier: Apache-2.0
// Address classification and composer judgement on arbitrary bytes. The input
// is taken whole as an address, and split at line feeds into a composer's
// fields: the first line is the role, the rest go in turn to identifiers,
// classes and labels.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "destination/Composer.h"
#include "destination/TextFolding.h"
#include "destination/Url.h"
#include "destination/WebAssistant.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

bool validUtf8(const std::string& text) { return simdjson::validate_utf8(text.data(), text.size()); }

void address(std::string_view input) {
    const auto url = pb::Url::parse(input);
    if (!url) return;
    check(url->text() == input);
    const auto assistant = pb::webAssistant(*url);
    if (!assistant) return;
    check(url->scheme() && pb::lowercased(*url->scheme()) == "https");
    check(!url->port() || *url->port() == 443);
    check(!url->user() && !url->password());
    const std::string host = pb::lowercased(url->host().value_or(""));
    check(host == "chatgpt.com" || host == "chat.openai.com" || host == "claude.ai" || host == "gemini.google.com");
}

void composer(std::string_view input) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        const auto end = input.find('\n', start);
        lines.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    pb::Composer composer;
    composer.role = lines[0];
    if (composer.role.size() == 1) {
        static const char* roles[] = {"AXTextArea", "AXTextField", "AXGroup", "AXButton"};
        composer.role = roles[static_cast<unsigned char>(composer.role[0]) % 4];
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto& field = i % 3 == 1 ? composer.identifiers : i % 3 == 2 ? composer.classes : composer.labels;
        field.push_back(lines[i]);
    }

    const bool textEntry = composer.role == "AXTextArea" || composer.role == "AXTextField" || composer.role == "AXGroup";
    for (auto assistant : {pb::Assistant::chatGPT, pb::Assistant::claude, pb::Assistant::gemini}) {
        const bool plain = composer.matches(assistant);
        const bool codex = composer.matches(assistant, true);
        check(!plain || codex);  // the Codex rule only ever adds
        check(textEntry || !codex);
    }
    static_cast<void>(composer.isCodexComposer());

    const std::string identifier = composer.identifiers.empty() ? "" : composer.identifiers[0];
    const std::string description = composer.labels.empty() ? "" : composer.labels[0];
    const int score = pb::composerScore(composer.role, composer.classes, identifier, description);
    check(score == 0 || score == 10 || score == 20 || score == 30);
    check(textEntry || score == 0);

    check(validUtf8(pb::lowercased(input)));
    const std::string folded = pb::foldedForMatching(input);
    check(validUtf8(folded));
    // Folding works letter by letter: an accented letter added folds on its own,
    // whichever path (plain ASCII or full Unicode) the rest takes.
    check(pb::foldedForMatching(std::string(input) + "\xC3\x89") == folded + "e");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    address(input);
    composer(input);
    return 0;
}
