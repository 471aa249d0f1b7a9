#include <gtest/gtest.h>

#include <csignal>

#include "bridge/RunMode.h"
#include "bridge/SelfCheck.h"
#include "bridge/WriteClipboardMode.h"
#include "platform/MemoryPasteboard.h"
#include "platform/PasteboardItem.h"
#include "protocol/LineReader.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TextInput.h"
#include "tests/support/TinyPng.h"

namespace pb {
namespace {

using testing_support::TempFiles;

TEST(RunMode, ChoosesByWholeCaseSensitiveArguments) {
    using Args = std::vector<std::string_view>;
    const std::vector<std::pair<Args, RunMode>> cases = {
        {{}, RunMode::bridge},
        {{"--unknown"}, RunMode::bridge},
        {{"--Self-Test", "--write-clipboard=1", "-self-test"}, RunMode::bridge},
        {{"--self-test"}, RunMode::selfTest},
        {{"--self-test", "--write-clipboard"}, RunMode::writeClipboard},
        {{"x", "--write-clipboard"}, RunMode::writeClipboard},
    };
    for (const auto& [arguments, mode] : cases) EXPECT_EQ(chooseRunMode(arguments), mode) << testing::PrintToString(arguments);
}

TEST(SelfCheck, PassesWithTheRealDecisionRules) {
    const auto result = runSelfChecks();
    EXPECT_TRUE(result.passed) << result.diagnostic;
}

TEST(SelfCheck, NamesTheBrokenRuleAndStopsThere) {
    int calls = 0;
    const auto notesFirst = [&](const PasteBundle& bundle, Assistant assistant, bool references) {
        ++calls;
        auto plan = stages(bundle, assistant, references);
        std::rotate(plan.rbegin(), plan.rbegin() + 1, plan.rend());
        return plan;
    };
    const auto result = runSelfChecks(notesFirst);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.diagnostic, "Expected both images in order, followed by editable notes");
    EXPECT_EQ(calls, 1) << "later checks do not run";

    const auto noCombining = [](const PasteBundle& bundle, Assistant, bool references) {
        return stages(bundle, Assistant::claude, references);
    };
    EXPECT_EQ(runSelfChecks(noCombining).diagnostic, "Expected all Gemini captures in one image followed by editable notes");

    const auto notesAlways = [](const PasteBundle& bundle, Assistant assistant, bool references) {
        auto plan = stages(bundle, assistant, references);
        if (references) plan.push_back(PasteStage::notes(bundle.text));
        return plan;
    };
    EXPECT_EQ(runSelfChecks(notesAlways).diagnostic, "Expected a single file paste for uncommented Codex captures");
}

TEST(SelfCheck, StopsAtTheNotesWhenTheirContentsAreEmpty) {
    const auto emptyNotes = [](const PasteStage& stage) -> std::optional<std::vector<PasteboardObject>> {
        if (std::holds_alternative<PasteStage::Notes>(stage.alternative())) return std::vector<PasteboardObject>{};
        return stage.contents();
    };
    const auto result = runSelfChecks(stages, emptyNotes);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.diagnostic, "Expected both images in order, followed by editable notes");
    const auto none = [](const PasteStage&) -> std::optional<std::vector<PasteboardObject>> { return std::nullopt; };
    EXPECT_EQ(runSelfChecks(stages, none).diagnostic, "Expected both images in order, followed by editable notes");
}

TEST(SelfCheckProcess, PrintsThePassLineWithoutReadingItsInput) {
    // Standard input stays open and empty: a run that read it would never end.
    auto result = testing_support::runChild(PASTE_BRIDGE_BINARY, {"--self-test"}, [](int) {}, /*keepStdinOpen=*/true);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, std::string(selfCheckPassLine) + "\n");
    EXPECT_EQ(result.err, "");
}

class WriteClipboard : public testing::Test {
protected:
    TempFiles files;
    MemoryPasteboard board;
    PasteboardItem before;

    void SetUp() override {
        before.setString(pasteboard_type::plainText, "what the user had");
        board.clearAndWrite({before}, ClipboardHistory::record);
    }
    int run(std::string input) {
        LineReader reader(testing_support::textInput(std::move(input)));
        return runWriteClipboard(reader, board);
    }
    bool untouched() { return board.items() == std::vector<PasteboardItem>{before} && board.changeCount() == 1; }
};

TEST_F(WriteClipboard, PutsTheRichItemWithItsFiveRepresentations) {
    const auto shot = files.write("a.png", testing_support::solidPng(4, 3, 1, 2, 3));
    EXPECT_EQ(run(R"({"id":"b9","files":[")" + shot + R"("],"text":"x < y"})" "\n" "ignored second line\n"), 0);
    const auto items = board.items();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (std::vector<std::string>{"rich-text", "html", "plain-text", "png", std::string(markerType)}));
    EXPECT_EQ(items[0].string(markerType), "b9");
    EXPECT_EQ(items[0].string(pasteboard_type::plainText), "x < y");
    EXPECT_NE(items[0].string(pasteboard_type::html)->find("<pre style=\"white-space: pre-wrap\">x &lt; y</pre>"), std::string::npos);
}

TEST_F(WriteClipboard, EveryFailureBeforeTheWriteLeavesTheClipboardAlone) {
    const auto shot = files.write("a.png", testing_support::pngSignatureOnly());
    const std::string valid = R"({"id":"b9","files":[")" + shot + R"("],"text":""})";
    std::string exact = valid;
    exact.resize(maxLineBytes, ' ');
    std::string over = valid;
    over.resize(maxLineBytes + 1, ' ');
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"no input", ""},
        {"over-long line", over + "\n"},
        {"not a bundle", R"({"type":"arm"})" "\n"},
        {"wrong type", R"({"id":"b9","files":"/a.png","text":""})" "\n"},
        {"invalid bundle", R"({"id":"","files":[")" + shot + R"("],"text":""})" "\n"},
        {"missing file", R"({"id":"b9","files":[")" + files.dir().string() + R"(/gone.png"],"text":""})" "\n"},
        {"text named like a screenshot", R"({"id":"b9","files":[")" + files.write("fake.png", "text") + R"("],"text":""})" "\n"},
    };
    for (const auto& [name, input] : failures) {
        EXPECT_EQ(run(input), 1) << name;
        EXPECT_TRUE(untouched()) << name;
    }
    EXPECT_EQ(run(exact), 0) << "exactly at the limit, without a terminator";
}

TEST_F(WriteClipboard, AnEndlessOverlongLineFailsWithoutReadingItToTheEnd) {
    std::size_t served = 0;
    LineReader endless(
        [&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
            std::fill_n(buffer, capacity, 'x');
            served += capacity;
            return static_cast<std::ptrdiff_t>(capacity);
        },
        maxLineBytes, /*skipOverlong=*/false);
    EXPECT_EQ(runWriteClipboard(endless, board), 1);
    EXPECT_LT(served, maxLineBytes + (1u << 20));
    EXPECT_TRUE(untouched());
}

TEST_F(WriteClipboard, ANumberBeyond64BitsBesideTheBundleCostsNothing) {
    const auto shot = files.write("a.png", testing_support::solidPng(4, 3, 1, 2, 3));
    EXPECT_EQ(run(R"({"id":"b9","sentAt":18446744073709551616,"files":[")" + shot + R"("],"text":"","x":1e400})"), 0);
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_EQ(board.items()[0].string(markerType), "b9");
}

TEST_F(WriteClipboard, ARefusedWriteFails) {
    const auto shot = files.write("a.png", testing_support::pngSignatureOnly());
    board.setRefusesWrites(true);
    EXPECT_EQ(run(R"({"id":"b9","files":[")" + shot + R"("],"text":""})"), 1);
}

TEST(BridgeSignals, TerminationEndsTheBridgeLikeQuit) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        // Signalled once started (its two status lines out); its input stays open.
        auto result = testing_support::runChild(PASTE_BRIDGE_BINARY, {}, [](int) {}, /*keepStdinOpen=*/true, signal,
                                                /*linesBeforeSignal=*/2);
        EXPECT_EQ(result.exitStatus, 0) << signal;
        EXPECT_EQ(testing_support::splitLines(result.out).size(), 2u) << "the start-up status lines, nothing more";
    }
}

}  // namespace
}  // namespace pb
