// SPDX-License-Identifier: Apache-2.0
#include "bridge/SelfCheck.h"

#include <utility>

#include "content/NotesFilter.h"
#include "destination/Composer.h"
#include "destination/PasteApplication.h"
#include "destination/WebAssistant.h"
#include "execution/PasteShortcut.h"
#include "platform/MemoryPasteboard.h"

namespace pb {
namespace {

class Checks {
public:
    // Numbered checks; false stops the run with "Assertion failed" and the number.
    bool expect(int number, bool holds) {
        if (!holds && result.diagnostic.empty()) result.diagnostic = "Assertion failed: check " + std::to_string(number);
        return holds;
    }
    // Checks whose failure has a message of its own.
    bool expect(std::string_view message, bool holds) {
        if (!holds && result.diagnostic.empty()) result.diagnostic = std::string(message);
        return holds;
    }
    SelfCheckResult result;
};

std::optional<Assistant> assistantAt(std::string_view address) {
    auto url = Url::parse(address);
    return url ? webAssistant(*url) : std::nullopt;
}

Composer composer(std::string role, std::vector<std::string> identifiers, std::vector<std::string> classes,
                  std::vector<std::string> labels) {
    return Composer{std::move(role), std::move(identifiers), std::move(classes), std::move(labels)};
}

std::optional<PasteApplication> desktopApp(Assistant assistant) {
    return PasteApplication::desktop(assistant);
}

bool noHostileOriginTrusted() {
    for (const char* hostile : {"https://claude.ai.example.com/new", "https://claude.ai@example.com/new",
                                "http://chatgpt.com/", "https://gemini.google.com:444/app"})
        if (assistantAt(hostile)) return false;
    return true;
}

// The rules, each under its number: the first that fails names itself.
constexpr std::pair<int, bool (*)()> numberedChecks[] = {
    // The paste shortcut.
    {1, [] { return isPasteShortcut(Key::v, true, false); }},
    {2, [] { return !isPasteShortcut(Key::v, false, false); }},
    {3, [] { return !isPasteShortcut(Key::v, true, true); }},
    {4, [] { return !isPasteShortcut(Key::other, true, false); }},
    // Applications.
    {5, [] { return PasteApplication::fromBundleID(codexBundleID) == desktopApp(Assistant::chatGPT); }},
    {6, [] { return PasteApplication::fromBundleID("com.anthropic.claudefordesktop") == desktopApp(Assistant::claude); }},
    {7, [] { return PasteApplication::fromBundleID("com.google.GeminiMacOS") == desktopApp(Assistant::gemini); }},
    {8, [] { return PasteApplication::fromBundleID("com.google.Chrome") == std::optional(PasteApplication::browser()); }},
    {9, [] { return !PasteApplication::fromBundleID("com.apple.TextEdit"); }},
    // Trusted web origins.
    {10, [] { return assistantAt("https://chatgpt.com/c/example") == Assistant::chatGPT; }},
    {11, [] { return assistantAt("https://claude.ai/new") == Assistant::claude; }},
    {12, [] { return assistantAt("https://gemini.google.com/app") == Assistant::gemini; }},
    {13, noHostileOriginTrusted},
    // Composers.
    {14, [] { return composer("AXTextArea", {"prompt-textarea"}, {}, {}).matches(Assistant::chatGPT); }},
    {15, [] { return composer("AXTextArea", {}, {}, {"Pregúntale a ChatGPT"}).matches(Assistant::chatGPT); }},
    {16, [] { return composer("AXTextArea", {}, {}, {"Chat con ChatGPT"}).matches(Assistant::chatGPT); }},
    {17, [] { return !composer("AXTextField", {}, {}, {"Buscar Pregúntale a ChatGPT"}).matches(Assistant::chatGPT); }},
    {18, [] { return composer("AXTextArea", {}, {}, {"Escriba su consulta para Claude"}).matches(Assistant::claude); }},
    {19, [] { return composer("AXTextArea", {}, {}, {"Introduce una petición para Gemini"}).matches(Assistant::gemini); }},
    {20, [] { return !composer("AXTextField", {}, {}, {"Buscar chats"}).matches(Assistant::chatGPT); }},
    {21, [] { return !composer("AXTextArea", {}, {"cm-content"}, {}).matches(Assistant::chatGPT, true); }},
    {22, [] { return composerScore("AXTextArea", {"ProseMirror"}, "", "") == 20; }},
    {23, [] { return composerScore("AXTextArea", {"cm-content"}, "", "") == 0; }},
    {24, [] { return composerScore("AXTextField", {}, "search", "") == 0; }},
    {25, [] { return composerScore("AXGroup", {}, "codex-composer", "") == 30; }},
    // Notes.
    {26, [] { return !shouldPasteText(""); }},
    {27, [] { return !shouldPasteText(" \n\t"); }},
    {28, [] { return shouldPasteText("- img2: Comentario"); }},
};

bool run(Checks& c, const StagePlanner& planner, const StageContents& contents) {
    for (const auto& [number, holds] : numberedChecks)
        if (!c.expect(number, holds())) return false;

    // Stages.
    const std::vector<std::string> paths = {"/tmp/img1.png", "/tmp/img2.png"};
    const PasteBundle sample{"sample", paths, "Café\nSegunda nota"};
    const PasteBundle uncommented{"sample", paths, " \n"};

    const auto claudePlan = planner(sample, Assistant::claude, false);
    const bool inOrder = claudePlan == std::vector<PasteStage>{PasteStage::image(paths[0]), PasteStage::image(paths[1]),
                                                              PasteStage::notes(sample.text)};
    const auto notes = inOrder ? contents(claudePlan[2]) : std::nullopt;
    if (!c.expect("Expected both images in order, followed by editable notes", inOrder && notes && !notes->empty()))
        return false;
    {
        MemoryPasteboard privatePasteboard;  // never the user's clipboard; released after check 31
        if (!c.expect(30, privatePasteboard.clearAndWrite(*notes, ClipboardHistory::record))) return false;
        if (!c.expect(31, privatePasteboard.string(pasteboard_type::plainText) == sample.text &&
                              !privatePasteboard.data(pasteboard_type::png)))
            return false;
    }
    if (!c.expect("Expected all Gemini captures in one image followed by editable notes",
                  planner(sample, Assistant::gemini, false) ==
                      std::vector<PasteStage>{PasteStage::combinedImages(paths), PasteStage::notes(sample.text)}))
        return false;
    return c.expect("Expected a single file paste for uncommented Codex captures",
                    planner(uncommented, Assistant::chatGPT, true) == std::vector<PasteStage>{PasteStage::files(paths)});
}

}  // namespace

SelfCheckResult runSelfChecks(const StagePlanner& planner, const StageContents& contents) {
    Checks checks;
    checks.result.passed = run(checks, planner, contents);
    return checks.result;
}

}  // namespace pb
