// SPDX-License-Identifier: Apache-2.0
#include "bridge/SelfCheck.h"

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

bool run(Checks& c, const StagePlanner& planner, const StageContents& contents) {
    // The paste shortcut.
    if (!c.expect(1, isPasteShortcut(Key::v, true, false))) return false;
    if (!c.expect(2, !isPasteShortcut(Key::v, false, false))) return false;
    if (!c.expect(3, !isPasteShortcut(Key::v, true, true))) return false;
    if (!c.expect(4, !isPasteShortcut(Key::other, true, false))) return false;

    // Applications.
    const auto desktop = [](Assistant a) { return std::optional(PasteApplication::desktop(a)); };
    if (!c.expect(5, PasteApplication::fromBundleID(codexBundleID) == desktop(Assistant::chatGPT))) return false;
    if (!c.expect(6, PasteApplication::fromBundleID("com.anthropic.claudefordesktop") == desktop(Assistant::claude))) return false;
    if (!c.expect(7, PasteApplication::fromBundleID("com.google.GeminiMacOS") == desktop(Assistant::gemini))) return false;
    if (!c.expect(8, PasteApplication::fromBundleID("com.google.Chrome") == std::optional(PasteApplication::browser()))) return false;
    if (!c.expect(9, !PasteApplication::fromBundleID("com.apple.TextEdit"))) return false;

    // Trusted web origins.
    if (!c.expect(10, assistantAt("https://chatgpt.com/c/example") == Assistant::chatGPT)) return false;
    if (!c.expect(11, assistantAt("https://claude.ai/new") == Assistant::claude)) return false;
    if (!c.expect(12, assistantAt("https://gemini.google.com/app") == Assistant::gemini)) return false;
    for (const char* hostile : {"https://claude.ai.example.com/new", "https://claude.ai@example.com/new",
                                "http://chatgpt.com/", "https://gemini.google.com:444/app"})
        if (!c.expect(13, !assistantAt(hostile))) return false;

    // Composers.
    const bool composers[] = {
        composer("AXTextArea", {"prompt-textarea"}, {}, {}).matches(Assistant::chatGPT),
        composer("AXTextArea", {}, {}, {"Pregúntale a ChatGPT"}).matches(Assistant::chatGPT),
        composer("AXTextArea", {}, {}, {"Chat con ChatGPT"}).matches(Assistant::chatGPT),
        !composer("AXTextField", {}, {}, {"Buscar Pregúntale a ChatGPT"}).matches(Assistant::chatGPT),
        composer("AXTextArea", {}, {}, {"Escriba su consulta para Claude"}).matches(Assistant::claude),
        composer("AXTextArea", {}, {}, {"Introduce una petición para Gemini"}).matches(Assistant::gemini),
        !composer("AXTextField", {}, {}, {"Buscar chats"}).matches(Assistant::chatGPT),
        !composer("AXTextArea", {}, {"cm-content"}, {}).matches(Assistant::chatGPT, true),
    };
    for (int i = 0; i < 8; ++i)
        if (!c.expect(14 + i, composers[i])) return false;
    if (!c.expect(22, composerScore("AXTextArea", {"ProseMirror"}, "", "") == 20)) return false;
    if (!c.expect(23, composerScore("AXTextArea", {"cm-content"}, "", "") == 0)) return false;
    if (!c.expect(24, composerScore("AXTextField", {}, "search", "") == 0)) return false;
    if (!c.expect(25, composerScore("AXGroup", {}, "codex-composer", "") == 30)) return false;

    // Notes.
    if (!c.expect(26, !shouldPasteText(""))) return false;
    if (!c.expect(27, !shouldPasteText(" \n\t"))) return false;
    if (!c.expect(28, shouldPasteText("- img2: Comentario"))) return false;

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
