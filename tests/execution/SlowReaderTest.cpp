// SPDX-License-Identifier: Apache-2.0
#include <algorithm>
#include <ostream>

#include "tests/support/StoryHarness.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using testing_support::Story;

// A destination that reads the clipboard some time after our Command-V
// reaches it, or never.
struct Reader {
    const char* name;
    std::optional<std::chrono::milliseconds> readsAfter;
    friend std::ostream& operator<<(std::ostream& out, const Reader& reader) { return out << reader.name; }
};

class SlowReader : public Story, public testing::WithParamInterface<Reader> {
protected:
    // Runs a millisecond at a time until a line is written; the time that took.
    Scheduler::Duration runUntilALine() {
        const auto start = h.desktop.scheduler().now();
        for (int i = 0; i < 20'000 && h.lines.empty(); ++i) run(1ms);
        return h.desktop.scheduler().now() - start;
    }
};

TEST_P(SlowReader, EachStageIsReadBeforeTheNextAndTheUserClipboardNever) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    claude.composer->readsAfter = GetParam().readsAfter;
    arm(3);
    userPastes();
    const auto untilOutcome = runUntilALine();

    const auto expectedLanded = GetParam().readsAfter
                                    ? std::vector<std::vector<std::string>>{{pngOf(shotBytes[0].size())},
                                                                            {pngOf(shotBytes[1].size())},
                                                                            {pngOf(shotBytes[2].size())},
                                                                            {"plain-text=Notes\nline two"}}
                                    : std::vector<std::vector<std::string>>{};
    EXPECT_EQ(landed(claude.composer), expectedLanded) << "every stage, in order, and nothing of the user's";
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
    EXPECT_TRUE(userClipboardIsBack());

    // Each step waits for the pause and the read, whichever is later: exactly
    // the pause for a reader within it, exactly 2 s for one that never reads,
    // and within one poll of the read otherwise.
    const auto posted = postedTo(claude.pid);
    ASSERT_EQ(posted.size(), 8u);
    auto expectWait = [&](Scheduler::Duration waited, Scheduler::Duration pause, const std::string& what) {
        const auto readsAfter = GetParam().readsAfter;
        if (!readsAfter) {
            EXPECT_EQ(waited, 2s) << what;
        } else if (*readsAfter <= pause) {
            EXPECT_EQ(waited, pause) << what;
        } else {
            EXPECT_GE(waited, *readsAfter) << what;
            EXPECT_LE(waited, *readsAfter + 25ms) << what;
        }
    };
    for (std::size_t stage = 1; stage < 4; ++stage)
        expectWait(posted[2 * stage].time - posted[2 * stage - 2].time, 350ms, "before stage " + std::to_string(stage + 1));
    expectWait(untilOutcome - (posted[6].time - posted[0].time), 250ms, "before the outcome");
}

INSTANTIATE_TEST_SUITE_P(Destinations, SlowReader,
                         testing::Values(Reader{"AtOnce", 0ms}, Reader{"WithinThePauses", 250ms},
                                         // Past both pauses: the next stage, then the restore, would be read.
                                         Reader{"Late", 900ms}, Reader{"JustInsideTheBound", 1990ms},
                                         Reader{"Never", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowReader, NotesReadOnceByABrowserThatReadsOnlyForItsPageEndAtThePause) {
    // Chromium's read on the key is not the page's; Firefox has none, so its one read is the page's.
    auto gemini = testing_support::geminiInFirefox(h.desktop);
    arm(2);
    userPastes();
    const auto untilOutcome = runUntilALine();
    EXPECT_EQ(landed(gemini.composer).size(), 2u);
    const auto lines = h.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"pasted\""), std::string::npos) << lines[0];
    const auto posted = postedTo(gemini.pid);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(untilOutcome - (posted[2].time - posted[0].time), 250ms) << "no wait for a second read";
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(SlowReader, AClickWhileWaitingForTheReadStopsThePasteAsInAPause) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    claude.composer->readsAfter = std::nullopt;
    arm(3);
    userPastes();
    run(1s);
    EXPECT_EQ(postedTo(claude.pid).size(), 2u) << "still waiting for the first stage to be read";
    h.desktop.click();
    run(5s);
    EXPECT_EQ(postedTo(claude.pid).size(), 2u);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{errorLine("Pasting stopped because the destination or clipboard changed.")}));
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(SlowReader, AnotherWriterEndsTheWaitForAReadOfOurStage) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    claude.composer->readsAfter = std::nullopt;
    arm(3);
    userPastes();
    run(500ms);
    PasteboardItem theirs;
    theirs.setString(pasteboard_type::plainText, "theirs");
    h.desktop.otherApplicationWrites({theirs});
    // Our stage is gone: nobody can read it now, so the paste stops at the next poll.
    run(25ms);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{errorLine("Pasting stopped because the destination or clipboard changed.")}));
    EXPECT_EQ(h.desktop.pasteboard().items(), std::vector<PasteboardItem>{theirs});
}

}  // namespace
}  // namespace pb
