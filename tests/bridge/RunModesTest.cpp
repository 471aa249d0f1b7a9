// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>

#include "bridge/RunMode.h"
#include "bridge/SelfCheck.h"
#include "bridge/WriteClipboardMode.h"
#include "protocol/ProtocolVersion.h"
#include "platform/MemoryPasteboard.h"
#include "platform/PasteboardItem.h"
#include "protocol/LineReader.h"
#include "tests/bridge/BridgeRun.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TextInput.h"
#include "tests/support/TinyPng.h"

namespace pb {
namespace {

using testing_support::TempFiles;

// Arguments count only as whole words, so "--write-clipboard=1", "-self-test" and "help" fall
// through to the bridge like any unknown flag. With two recognised flags, write-clipboard beats
// self-test, self-test beats help and help beats version. The winner stands last in each such
// pair, so a parser that took the first match would fail here.
TEST(RunMode, ChoosesByWholeCaseSensitiveArguments) {
    using Args = std::vector<std::string_view>;
    const std::vector<std::pair<Args, RunMode>> cases = {
        {{}, RunMode::bridge},
        {{"--unknown"}, RunMode::bridge},
        {{"--Self-Test", "--write-clipboard=1", "-self-test"}, RunMode::bridge},
        {{"--self-test"}, RunMode::selfTest},
        {{"--self-test", "--write-clipboard"}, RunMode::writeClipboard},
        {{"x", "--write-clipboard"}, RunMode::writeClipboard},
        {{"--help"}, RunMode::help},
        {{"--version", "--help"}, RunMode::help},
        {{"--version"}, RunMode::version},
        {{"-h", "-v", "--Help", "--version=1", "help"}, RunMode::bridge},
        {{"--help", "--self-test"}, RunMode::selfTest},
        {{"--version", "--write-clipboard"}, RunMode::writeClipboard},
    };
    for (const auto& [arguments, mode] : cases) EXPECT_EQ(chooseRunMode(arguments), mode) << testing::PrintToString(arguments);
}

TEST(SelfCheck, PassesWithTheRealDecisionRules) {
    const auto result = runSelfChecks();
    EXPECT_TRUE(result.passed) << result.diagnostic;
}

TEST(SelfCheck, NamesTheBrokenRuleAndStopsThere) {
    int calls = 0;
    // This planner replaces the real one and counts its calls, which shows how many plans were
    // asked for before the checks gave up.
    const auto notesFirst = [&](const PasteBundle& bundle, Assistant assistant, bool references) {
        ++calls;
        auto plan = stages(bundle, assistant, references);
        // Rotating through reverse iterators moves the last stage to the front: [image 1, image 2,
        // notes] becomes [notes, image 1, image 2]. The plan must not be empty, because rbegin() +
        // 1 has to exist.
        std::rotate(plan.rbegin(), plan.rbegin() + 1, plan.rend());
        return plan;
    };
    const auto result = runSelfChecks(notesFirst);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.diagnostic, "Expected both images in order, followed by editable notes");
    EXPECT_EQ(calls, 1) << "later checks do not run";

    // Every assistant is planned as Claude here. The check for two images still passes, so the
    // message names the Gemini rule instead.
    const auto noCombining = [](const PasteBundle& bundle, Assistant, bool references) {
        return stages(bundle, Assistant::claude, references);
    };
    EXPECT_EQ(runSelfChecks(noCombining).diagnostic, "Expected all Gemini captures in one image followed by editable notes");

    const auto notesAlways = [](const PasteBundle& bundle, Assistant assistant, bool references) {
        auto plan = stages(bundle, assistant, references);
        // The extra notes stage is added only when references is set, so the check for two images
        // and notes is not the one that breaks.
        if (references) plan.push_back(PasteStage::notes(bundle.text));
        return plan;
    };
    EXPECT_EQ(runSelfChecks(notesAlways).diagnostic, "Expected a single file paste for uncommented Codex captures");
}

TEST(SelfCheck, StopsAtTheNotesWhenTheirContentsAreEmpty) {
    // The second argument of runSelfChecks replaces how a stage yields its contents. Only notes
    // stages are changed, and they return a present but empty list, which must count as a failure
    // just as a missing one does.
    const auto emptyNotes = [](const PasteStage& stage) -> std::optional<std::vector<PasteboardObject>> {
        if (std::holds_alternative<PasteStage::Notes>(stage.alternative())) return std::vector<PasteboardObject>{};
        return stage.contents();
    };
    const auto result = runSelfChecks(stages, emptyNotes);
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.diagnostic, "Expected both images in order, followed by editable notes");
    // Here every stage, images included, has no contents at all, and the same rule is reported.
    const auto none = [](const PasteStage&) -> std::optional<std::vector<PasteboardObject>> { return std::nullopt; };
    EXPECT_EQ(runSelfChecks(stages, none).diagnostic, "Expected both images in order, followed by editable notes");
}

// Neither reads its input (it stays open) nor touches the clipboard or a display.
TEST(InformationProcess, HelpAndVersionPrintAndExitZero) {
    auto help = testing_support::runBridge({"--help"}, "", /*keepInputOpen=*/true);
    EXPECT_EQ(help.exit.code, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(help.out.rfind("Usage: paste-bridge ", 0), 0u) << help.out;
    for (const char* mentioned : {"--write-clipboard", "--self-test", "--version", "PASTE_BRIDGE_LOG", "paste-bridge(1)"})
        EXPECT_NE(help.out.find(mentioned), std::string::npos) << mentioned;
    EXPECT_EQ(help.err, "");

    auto version = testing_support::runBridge({"--version"}, "", /*keepInputOpen=*/true);
    EXPECT_EQ(version.exit.code, 0);
    // PB_VERSION must be a string literal, because it is joined to its neighbours at compile time.
    EXPECT_EQ(version.out, "paste-bridge " PB_VERSION " (protocol " + std::string(protocolVersion) + ")\n");
    EXPECT_EQ(version.err, "");
}

TEST(SelfCheckProcess, PrintsThePassLineWithoutReadingItsInput) {
    // Standard input stays open and empty: a run that read it would never end.
    auto result = testing_support::runBridge({"--self-test"}, "", /*keepInputOpen=*/true);
    EXPECT_EQ(result.exit.code, 0);
    EXPECT_EQ(result.out, std::string(selfCheckPassLine) + "\n");
    EXPECT_EQ(result.err, "");
}

// Each test starts with one user item on an in-memory clipboard and feeds bundle lines to
// runWriteClipboard through run().
class WriteClipboard : public testing::Test {
protected:
    TempFiles files;
    MemoryPasteboard board;
    PasteboardItem before;

    void SetUp() override {
        before.setString(pasteboard_type::plainText, "what the user had");
        // This first write brings the change count to 1, the value untouched() expects. Another
        // write here would break that check.
        board.clearAndWrite({before}, ClipboardHistory::record);
    }
    // Returns the exit status, 0 for success and 1 for failure. The reason is cleared first so
    // that a message from an earlier run in the same test cannot pass for this one's. The board is
    // not reset between runs.
    int run(std::string input) {
        LineReader reader(testing_support::textInput(std::move(input)));
        why.clear();
        return runWriteClipboard(reader, board, &why);
    }
    std::string why;
    // Comparing the items alone would miss a rewrite with equal content; the change count catches
    // it.
    bool untouched() { return board.items() == std::vector<PasteboardItem>{before} && board.changeCount() == 1; }
};

TEST_F(WriteClipboard, PutsTheRichItemWithItsFiveRepresentations) {
    const auto shot = files.write("a.png", testing_support::solidPng(4, 3, 1, 2, 3));
    // Only the first line is used. The "\n" sits outside the raw string because inside it would be
    // a backslash and an n.
    EXPECT_EQ(run(R"({"id":"b9","files":[")" + shot + R"("],"text":"x < y"})" "\n" "ignored second line\n"), 0);
    const auto items = board.items();
    // Stops the test here if the count is wrong, since items[0] is read next.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].types(), (std::vector<std::string>{"rich-text", "html", "plain-text", "png", std::string(markerType)}));
    EXPECT_EQ(items[0].string(markerType), "b9");
    EXPECT_EQ(items[0].string(pasteboard_type::plainText), "x < y");
    EXPECT_NE(items[0].string(pasteboard_type::html)->find("<pre style=\"white-space: pre-wrap\">x &lt; y</pre>"), std::string::npos);
}

TEST_F(WriteClipboard, EveryFailureBeforeTheWriteLeavesTheClipboardAlone) {
    // The signature alone is enough to be accepted as a PNG, as the successful last run of this
    // test shows.
    const auto shot = files.write("a.png", testing_support::pngSignatureOnly());
    const std::string valid = R"({"id":"b9","files":[")" + shot + R"("],"text":""})";
    std::string exact = valid;
    // Trailing spaces are legal after a JSON value, so padding changes the length of the line but
    // not its meaning. This one is exactly maxLineBytes long, the other one byte more.
    exact.resize(maxLineBytes, ' ');
    std::string over = valid;
    over.resize(maxLineBytes + 1, ' ');
    struct Failure {
        std::string input;
        std::string why;
    };
    // The cases follow the stages of the work: reading a line, parsing it, checking its shape,
    // then checking the id and the files. The byte-order-mark case puts three bytes before an
    // otherwise valid bundle, and fake.png has the right name but the wrong contents. The length
    // message spells out the limit, so it must change along with maxLineBytes.
    const std::vector<Failure> failures = {
        {"", "no bundle line on standard input"},
        {over + "\n", "the bundle line is longer than 12000000 bytes"},
        {R"({"type":"arm"})" "\n", "the line is not a bundle object: bad-bundle"},
        {R"({"id":"b9","files":"/a.png","text":""})" "\n", "the line is not a bundle object: bad-bundle"},
        {"[1]\n", "the line is not a bundle object: not-an-object"},
        {"{\"id\"\n", "the line is not a bundle object: bad-json"},
        {"\xEF\xBB\xBF" + valid + "\n", "the line is not a bundle object: byte-order-mark"},
        {R"({"id":"","files":[")" + shot + R"("],"text":""})" "\n", "the bundle is not usable: empty-id"},
        {R"({"id":"b9","files":[")" + files.dir().string() + R"(/gone.png"],"text":""})" "\n",
         "the bundle is not usable: file-missing"},
        {R"({"id":"b9","files":[")" + files.write("fake.png", "text") + R"("],"text":""})" "\n",
         "the bundle is not usable: not-png"},
    };
    for (const auto& [input, cause] : failures) {
        EXPECT_EQ(run(input), 1) << cause;
        EXPECT_EQ(why, cause);
        // All cases share one board, so a single stray write would make this fail for every later
        // case too.
        EXPECT_TRUE(untouched()) << cause;
    }
    // This run has to come last: it succeeds and writes, after which untouched() no longer holds.
    EXPECT_EQ(run(exact), 0) << "exactly at the limit, without a terminator";
}

TEST_F(WriteClipboard, AnEndlessOverlongLineFailsWithoutReadingItToTheEnd) {
    std::size_t served = 0;
    // The source fills each buffer with 'x' and never reports an end or a newline. With
    // skipOverlong false the reader must give up at the limit; a reader that looked for the end of
    // the line would loop forever.
    LineReader endless(
        [&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
            std::fill_n(buffer, capacity, 'x');
            served += capacity;
            return static_cast<std::ptrdiff_t>(capacity);
        },
        maxLineBytes, /*skipOverlong=*/false);
    EXPECT_EQ(runWriteClipboard(endless, board), 1);
    // The reader may overshoot by less than 1 MiB (1,048,576 bytes), which leaves room for a last
    // buffer that runs past the limit.
    EXPECT_LT(served, maxLineBytes + (1u << 20));
    EXPECT_TRUE(untouched());
}

TEST_F(WriteClipboard, ANumberBeyond64BitsBesideTheBundleCostsNothing) {
    const auto shot = files.write("a.png", testing_support::solidPng(4, 3, 1, 2, 3));
    // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can hold, and 1e400
    // is beyond the range of a double. Both sit in fields beside the bundle's own and must not
    // make it fail.
    EXPECT_EQ(run(R"({"id":"b9","sentAt":18446744073709551616,"files":[")" + shot + R"("],"text":"","x":1e400})"), 0);
    ASSERT_EQ(board.items().size(), 1u);
    EXPECT_EQ(board.items()[0].string(markerType), "b9");
}

TEST_F(WriteClipboard, ARefusedWriteFails) {
    const auto shot = files.write("a.png", testing_support::pngSignatureOnly());
    // Set after SetUp has stored the user's item. The bundle itself is valid, so the write is the
    // only step left to fail.
    board.setRefusesWrites(true);
    EXPECT_EQ(run(R"({"id":"b9","files":[")" + shot + R"("],"text":""})"), 1);
    EXPECT_EQ(why, "the clipboard refused the item");
}

// What a user at a terminal sees: one line naming the cause, nothing on stdout.
TEST(WriteClipboardProcess, AFailureSaysWhyInOneLineOnStandardError) {
    TempFiles files;
    const auto shot = files.write("a.png", testing_support::pngSignatureOnly());
    const auto fake = files.write("fake.png", "text");
    // The first two causes are reported although DISPLAY is unset, so the input is judged before
    // the missing display is. Only a usable bundle gets as far as the display message.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"id":"b","files":[")" + fake + R"("],"text":""})" "\n", "the bundle is not usable: not-png"},
        {"not json\n", "the line is not a bundle object: bad-json"},
        {R"({"id":"b","files":[")" + shot + R"("],"text":""})" "\n",
         "there is no clipboard to write to (no X11 display: DISPLAY is not set)"},
    };
    for (const auto& [input, cause] : cases) {
        // The no-display case needs a machine without one.
        auto result = testing_support::runBridge({"--write-clipboard"}, input, false, {"DISPLAY"});
        EXPECT_EQ(result.exit.code, 1) << cause;
        EXPECT_EQ(result.err, "paste-bridge: --write-clipboard failed: " + cause + "\n");
        EXPECT_EQ(result.out, "");
    }
}

TEST(BridgeSignals, TerminationEndsTheBridgeLikeQuit) {
    using namespace std::chrono_literals;
    // Each signal gets a fresh process. By default all three would kill it, so exit code 0 shows
    // that the bridge handled the signal and ended by itself.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        auto bridge = testing_support::ChildProcess::start({PASTE_BRIDGE_BINARY}, {.input = true, .output = true});
        ASSERT_TRUE(bridge) << bridge.failure();
        // Signalled once started (its two status lines out); its input stays open.
        for (int line = 0; line < 2; ++line) {
            // Waiting for both lines keeps the signal from arriving during start-up. The time
            // limit turns a hang into a failure.
            const auto status = bridge->readLine(60s);
            ASSERT_TRUE(status) << "start-up status line " << line << ", signal " << signal;
            testing_support::recordProtocolLine("out", *status);
        }
        ASSERT_TRUE(bridge->signal(signal));
        // Input is kept open so that end of input cannot be what ends the process.
        EXPECT_EQ(bridge->exchange("", 60s, /*keepInputOpen=*/true).out, "") << "the start-up status lines, nothing more";
        const auto exit = bridge->wait(60s);
        ASSERT_TRUE(exit) << signal;
        EXPECT_EQ(exit->code, 0) << signal;
    }
}

}  // namespace
}  // namespace pb
