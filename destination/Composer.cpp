// SPDX-License-Identifier: Apache-2.0
#include "destination/Composer.h"

#include <algorithm>
#include <array>
#include <span>

#include "destination/TextFolding.h"
#include "platform/AccessibilityNames.h"

namespace pb {
namespace {


// Judges by its role and texts whether an element is a message box. Composer::matches answers yes
// or no for an assistant the caller already knows, while composerScore ranks an element with no
// assistant in mind. Both join the texts into one string and look for substrings, and in both a
// refusal word outweighs any accepted one.
constexpr std::array<std::string_view, 8> matchRefusals{
    "codemirror", "cm-content", "monaco", "xterm", "terminal", "search", "buscar", "address bar"};

// The address bar never reaches the composer search: it looks inside one window's content.
constexpr std::array<std::string_view, 7> scoreRefusals{
    "codemirror", "cm-content", "monaco", "xterm", "terminal", "search", "buscar"};

// Tokens are compared as written with text that has been folded, so a new one must be in the form
// foldedForMatching produces.
constexpr std::array<std::string_view, 15> chatGPTTokens{
    "prompt-textarea",   "codex-composer",      "chat-input",          "message-input",
    "ask chatgpt",       "work with chatgpt",   "message chatgpt",     "pregunta a chatgpt",
    "trabaja con chatgpt", "preguntale a chatgpt", "chat con chatgpt", "ask anything",
    "pregunta lo que quieras", "ask codex",     "pregunta a codex"};

// Some tokens also stand in another assistant's list, such as "chat-input", so a match confirms a
// given assistant but cannot tell which one it is.
constexpr std::array<std::string_view, 7> claudeTokens{
    "chat-input", "message-input", "prompt-input", "prosemirror",
    "prompt to claude", "consulta para claude", "message claude"};

constexpr std::array<std::string_view, 7> geminiTokens{
    "rich-textarea", "ql-editor", "prompt-input", "ask gemini",
    "prompt for gemini", "pregunta a gemini", "peticion para gemini"};

// One of these gives the score of 30 at which focusComposer stops searching.
constexpr std::array<std::string_view, 4> strongTokens{"codex-composer", "prompt-textarea", "chat-input", "message-input"};

bool isTextEntryRole(std::string_view role) {
    return std::find(ax::role::textEntry.begin(), ax::role::textEntry.end(), role) != ax::role::textEntry.end();
}

bool containsAny(std::string_view text, std::span<const std::string_view> tokens) {
    return std::any_of(tokens.begin(), tokens.end(),
                       [&](std::string_view token) { return text.find(token) != std::string_view::npos; });
}

// A value outside the enumeration gets an empty list, in which containsAny finds nothing.
std::span<const std::string_view> acceptanceTokens(Assistant assistant) {
    switch (assistant) {
        case Assistant::chatGPT: return chatGPTTokens;
        case Assistant::claude: return claudeTokens;
        case Assistant::gemini: return geminiTokens;
    }
    return {};
}

// The whole class name must be equal apart from case: "ProseMirror-focused" does not count here.
bool hasProseMirrorClass(const std::vector<std::string>& classes) {
    return std::any_of(classes.begin(), classes.end(),
                       [](const std::string& entry) { return lowercased(entry) == "prosemirror"; });
}

// Entries of several lists joined with single spaces, empty entries included.
class Joined {
public:
    Joined& add(std::string_view entry) {
        // The count decides on the space, not whether text_ is empty, so an empty first entry
        // still gets its separator: "" and "a" give " a".
        if (count_++ > 0) text_.push_back(' ');
        text_ += entry;
        return *this;
    }
    Joined& add(const std::vector<std::string>& entries) {
        for (const auto& entry : entries) add(entry);
        return *this;
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
    std::size_t count_ = 0;
};

}  // namespace

// Refusals are tested before acceptance: a text area with the class "cm-content" is refused even
// if its label says "message claude". The Codex fallback comes last, so it cannot override a
// refusal either.
bool Composer::matches(Assistant assistant, bool isCodex) const {
    if (!isTextEntryRole(role)) return false;
    const std::string text = foldedForMatching(Joined().add(identifiers).add(classes).add(labels).text());
    if (containsAny(text, matchRefusals)) return false;
    if (containsAny(text, acceptanceTokens(assistant))) return true;
    return isCodex && (role == ax::role::textArea || hasProseMirrorClass(classes));
}

// Identifiers must equal "codex-composer" exactly, case included, whereas labels are lowercased
// and need only contain one of the phrases.
bool Composer::isCodexComposer() const {
    if (std::find(identifiers.begin(), identifiers.end(), "codex-composer") != identifiers.end()) return true;
    return std::any_of(labels.begin(), labels.end(), [](const std::string& label) {
        const std::string text = lowercased(label);
        return text.find("ask codex") != std::string::npos || text.find("pregunta a codex") != std::string::npos;
    });
}

// The strongest sign wins and signs do not add up: a ProseMirror text area with the identifier
// "chat-input" scores 30, not 60. A text entry role other than text area scores 0 unless a token
// or the ProseMirror class speaks for it.
int composerScore(std::string_view role, const std::vector<std::string>& classes, std::string_view identifier,
                  std::string_view description) {
    const std::string text = lowercased(Joined().add(identifier).add(description).add(classes).text());
    if (containsAny(text, scoreRefusals)) return 0;
    if (!isTextEntryRole(role)) return 0;
    if (containsAny(text, strongTokens)) return 30;
    if (hasProseMirrorClass(classes)) return 20;
    if (role == ax::role::textArea) return 10;
    return 0;
}

}  // namespace pb
