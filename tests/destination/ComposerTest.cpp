// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "destination/Composer.h"

namespace pb {
namespace {

using A = Assistant;
using Texts = std::vector<std::string>;

// One case for Composer::matches. The braces of a composer hold, in order, its role, identifiers,
// classes and labels.
struct MatchRow {
    const char* what;
    Composer composer;
    Assistant assistant;
    bool isCodex;
    bool expected;
};

// The rows pin an order of rules as well as the words. An unsuitable role fails whatever else is
// there, a refusal word beats both the acceptance tokens and the Codex rule, and the Codex rule
// accepts a bare text area for any assistant. Tokens may be spread over fields: identifier "ask"
// and label "chatgpt" together pass for ChatGPT. Accents and capitals are folded, but not in the
// role.
TEST(ComposerTest, MatchesAnAssistantsComposer) {
    const MatchRow rows[] = {
        {"identifier", {"AXTextArea", {"prompt-textarea"}, {}, {}}, A::chatGPT, false, true},
        {"accent folded", {"AXTextArea", {}, {}, {"Pregúntale a ChatGPT"}}, A::chatGPT, false, true},
        {"Spanish label", {"AXTextArea", {}, {}, {"Chat con ChatGPT"}}, A::chatGPT, false, true},
        {"refusal beats acceptance", {"AXTextField", {}, {}, {"Buscar Pregúntale a ChatGPT"}}, A::chatGPT, false, false},
        {"Claude label", {"AXTextArea", {}, {}, {"Escriba su consulta para Claude"}}, A::claude, false, true},
        {"Gemini label", {"AXTextArea", {}, {}, {"Introduce una petición para Gemini"}}, A::gemini, false, true},
        {"search field", {"AXTextField", {}, {}, {"Buscar chats"}}, A::chatGPT, false, false},
        {"refusal precedes the Codex rule", {"AXTextArea", {}, {"cm-content"}, {}}, A::chatGPT, true, false},
        {"Codex text area, any assistant", {"AXTextArea", {}, {}, {}}, A::gemini, true, true},
        {"bare text area without Codex", {"AXTextArea", {}, {}, {}}, A::chatGPT, false, false},
        {"Codex ProseMirror group", {"AXGroup", {}, {"ProseMirror"}, {}}, A::claude, true, true},
        {"Codex ProseMirror is a whole class", {"AXGroup", {}, {"ProseMirror-focused"}, {}}, A::chatGPT, true, false},
        {"Codex rule needs a text area", {"AXTextField", {}, {}, {}}, A::chatGPT, true, false},
        {"button never matches", {"AXButton", {"prompt-textarea"}, {}, {"Ask ChatGPT"}}, A::chatGPT, true, false},
        {"role is case-sensitive", {"axtextarea", {"prompt-textarea"}, {}, {}}, A::chatGPT, false, false},
        {"tokens across fields", {"AXTextArea", {"ask"}, {}, {"chatgpt"}}, A::chatGPT, false, true},
        {"tokens across classes and labels", {"AXTextArea", {}, {"message"}, {"Claude"}}, A::claude, false, true},
        {"token inside a longer word", {"AXTextArea", {"my-chat-input-2"}, {}, {}}, A::claude, false, true},
        {"other assistant's token", {"AXTextArea", {}, {}, {"Ask Gemini"}}, A::claude, false, false},
        {"ProseMirror class is a Claude token", {"AXGroup", {}, {"ProseMirror"}, {}}, A::claude, false, true},
        {"address bar", {"AXTextField", {}, {}, {"Address bar", "Ask anything"}}, A::chatGPT, false, false},
        {"search inside an identifier", {"AXTextArea", {"prompt-textarea-search"}, {}, {}}, A::chatGPT, false, false},
        {"terminal beats Codex", {"AXTextArea", {}, {"xterm-helper-textarea"}, {}}, A::chatGPT, true, false},
        {"refusal written with accents and capitals", {"AXTextArea", {}, {}, {"BÚSCAR", "Ask ChatGPT"}}, A::chatGPT, false, false},
        {"Ask Codex label", {"AXTextArea", {}, {}, {"Ask Codex to do anything"}}, A::chatGPT, false, true},
    };
    for (const auto& row : rows) {
        // Names the row in a failure message, since all rows share one expectation.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.composer.matches(row.assistant, row.isCodex), row.expected);
    }
}

// A byte that cannot be decoded must not simply vanish: without it the first label would read
// prompt-textarea and be accepted.
TEST(ComposerTest, UndecodableBytesNeitherCrashNorJoinTokens) {
    // The literal is in two pieces because the a of "area" is a hex digit and would be read as
    // part of the escape.
    const Composer split{"AXTextArea", {}, {}, {"prompt-text\xff" "area"}};
    EXPECT_FALSE(split.matches(A::chatGPT));
    // A lead byte without its continuation at the front and a sequence cut short at the end; the
    // words between them must still be found.
    const Composer around{"AXTextArea", {}, {}, {"\xc3\x28 Message Claude \xe2\x82"}};
    EXPECT_TRUE(around.matches(A::claude));
    // The Codex flag would accept a bare text area, so a false result shows that the refusal word
    // was seen next to the bad byte.
    const Composer refusal{"AXTextArea", {}, {"\xff" "monaco"}, {}};
    EXPECT_FALSE(refusal.matches(A::chatGPT, true));
}

// Stricter than matches: the identifier must be equal to the letter, and a phrase must stand
// within one label with its accents as written. Classes and the role play no part, so even a
// button with the right identifier counts.
TEST(ComposerTest, RecognisesTheCodexComposer) {
    const struct {
        const char* what;
        Composer composer;
        bool expected;
    } rows[] = {
        {"exact identifier", {"AXTextArea", {"codex-composer"}, {}, {}}, true},
        {"identifier with capitals", {"AXTextArea", {"Codex-Composer"}, {}, {}}, false},
        {"identifier inside a longer one", {"AXTextArea", {"codex-composer-2"}, {}, {}}, false},
        {"label beginning Ask Codex", {"AXTextArea", {}, {}, {"Ask Codex anything about this project"}}, true},
        {"Spanish label", {"AXTextArea", {}, {}, {"Pregunta a Codex"}}, true},
        {"no diacritic folding", {"AXTextArea", {}, {}, {"Pregúnta a Codex"}}, false},
        {"class does not count", {"AXTextArea", {}, {"codex-composer"}, {}}, false},
        {"words split over labels", {"AXTextArea", {}, {}, {"Ask", "Codex"}}, false},
        {"role does not count", {"AXButton", {"codex-composer"}, {}, {}}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.composer.isCodexComposer(), row.expected);
    }
}

// The expected scores form steps: 0 is no candidate, 10 a plain text area, 20 a text area with the
// ProseMirror class, 30 one of the known composer names. A refusal word brings the score to 0 even
// beside ProseMirror. The refusals differ from those of matches: "address bar" as an identifier
// still scores 10 here. Class "input" and identifier "chat-" must not run together into
// chat-input, so that row stays at 10 as well.
TEST(ComposerTest, ScoresCandidates) {
    const struct {
        const char* role;
        Texts classes;
        const char* identifier;
        const char* description;
        int expected;
    } rows[] = {
        {"AXTextArea", {"ProseMirror"}, "", "", 20},
        {"AXTextArea", {"cm-content"}, "", "", 0},
        {"AXTextField", {}, "search", "", 0},
        {"AXGroup", {}, "codex-composer", "", 30},
        {"AXTextArea", {}, "", "", 10},
        {"AXGroup", {}, "", "", 0},
        {"AXTextArea", {}, "", "Search", 0},
        {"AXTextField", {}, "", "", 0},
        {"AXTextField", {}, "chat-input", "", 30},
        {"AXGroup", {"Message-Input"}, "", "", 30},
        {"AXTextArea", {"ProseMirror", "monaco-editor"}, "", "", 0},
        {"AXGroup", {"prosemirror-x"}, "", "", 0},
        {"AXButton", {"ProseMirror"}, "prompt-textarea", "", 0},
        // Identifier and description are joined by a space even when empty.
        {"AXTextArea", {"input"}, "chat-", "", 10},
        {"AXTextArea", {}, "address bar", "", 10},
        // No diacritic folding when scoring.
        {"AXTextArea", {}, "", "Búscar", 10},
        {"AXTextArea", {}, "", "Buscar", 0},
    };
    for (const auto& row : rows) {
        // These rows have no name of their own, so the trace is put together from their inputs.
        SCOPED_TRACE(std::string(row.role) + " / " + row.identifier + " / " + row.description);
        EXPECT_EQ(composerScore(row.role, row.classes, row.identifier, row.description), row.expected);
    }
}

}  // namespace
}  // namespace pb
