// SPDX-License-Identifier: Apache-2.0
#include "tests/support/StoryHarness.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using testing_support::Story;
using Interception = Story;

// One way to spoil an otherwise valid interception. The flags are both what the user types and
// what the application must receive unchanged.
struct PassThrough {
    const char* name;
    std::function<void(Story&)> prepare;
    std::uint64_t flags;
};
// googletest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const PassThrough& c, std::ostream* os) { *os << c.name; }

class PassesUntouched : public Story, public testing::WithParamInterface<PassThrough> {};

TEST_P(PassesUntouched, TheShortcutReachesTheApplicationAsTheUserTypedIt) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(2);
    // Runs after arming, so each case starts from a bundle that is ready to paste and takes away a
    // single condition.
    GetParam().prepare(*this);
    userPastes(GetParam().flags);
    run(2s);
    // Asked for after the paste because some cases bring another application to the front, and the
    // events belong to that one.
    const auto front = h.desktop.frontmostPid();
    ASSERT_TRUE(front);
    const auto& delivered = h.desktop.application(*front)->deliveredEvents;
    // One key down and one key up. A swallowed press would leave fewer, a replay on top of it
    // more.
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(delivered[0].userData, 0) << "the user's own event, not a replay";
    EXPECT_EQ(delivered[0].flags, GetParam().flags);
    EXPECT_TRUE(h.desktop.postedEvents().empty());
    EXPECT_TRUE(h.take().empty());
}

// The case names become test name suffixes, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, PassesUntouched,
    testing::Values(PassThrough{"NotArmed", [](Story& s) { s.h.send(R"({"type":"disarm"})"); }, event_flag::command},
                    PassThrough{"MarkerMissing",
                                [](Story& s) {
                                    PasteboardItem plain;
                                    plain.setString(pasteboard_type::plainText, "x");
                                    s.h.desktop.otherApplicationWrites({plain});
                                },
                                event_flag::command},
                    PassThrough{"MarkerOfAnotherBundle",
                                [](Story& s) {
                                    PasteboardItem other;
                                    // The marker type is present but its value names a different
                                    // bundle, so finding the type alone must not be enough to
                                    // intercept.
                                    other.setString(markerType, "b2");
                                    s.h.desktop.otherApplicationWrites({other});
                                },
                                event_flag::command},
                    PassThrough{"UnsupportedApplication",
                                [](Story& s) {
                                    s.h.desktop.launch(900, "com.apple.TextEdit");
                                    s.h.desktop.bringToFront(900);
                                },
                                event_flag::command},
                    PassThrough{"ChromeWrittenInLowerCase",
                                [](Story& s) {
                                    // Differs from Chrome's real identifier in letter case alone,
                                    // which pins the comparison as case-sensitive.
                                    s.h.desktop.launch(901, "com.google.chrome");
                                    s.h.desktop.bringToFront(901);
                                },
                                event_flag::command},
                    PassThrough{"WithShift", [](Story&) {}, event_flag::command | event_flag::shift},
                    PassThrough{"WithOption", [](Story&) {}, event_flag::command | event_flag::option},
                    PassThrough{"WithControl", [](Story&) {}, event_flag::command | event_flag::control},
                    PassThrough{"WithoutCommand", [](Story&) {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Caps Lock is a lasting keyboard state and not part of a chord, so unlike Shift, Option or
// Control it must not turn the shortcut into another one. One screenshot and the notes give the
// two deliveries.
TEST_F(Interception, CapsLockStillCountsAsTheShortcut) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(1);
    userPastes(event_flag::command | event_flag::capsLock);
    run(2s);
    EXPECT_EQ(claude.composer->received.size(), 2u);
}

TEST_F(Interception, NoComposerFocusedReplaysTheKeystrokeQuietly) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    auto search = sim::addChild(claude.window, sim::node("AXTextField", {{"AXDescription", "Search"}}));
    search->acceptsPastes = true;
    // Claude stays in front with the bundle armed, so the press is swallowed first; only the
    // look-up then finds that the focused field is no composer. The keystroke must be given back,
    // or the user's paste would be lost.
    h.desktop.setFocus(claude.pid, claude.window, search);
    arm(2);
    userPastes();
    run(2s);
    EXPECT_EQ(landed(search).size(), 1u) << "the search field gets the user's clipboard, through our replay";
    // Equal to the clipboard as it stands afterwards, so no stage was swapped in for the replay.
    EXPECT_EQ(search->received[0], h.desktop.pasteboard().items());
    const auto posted = postedTo(claude.pid);
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.userData, syntheticEventTag);
    EXPECT_TRUE(h.take().empty());
    // A bridge still busy would refuse this at once with a result line. Time is not advanced, so
    // silence means the request was accepted and is waiting.
    requestPaste("after", 1);
    EXPECT_TRUE(h.take().empty()) << "idle again: no busy refusal";
}

TEST_F(Interception, AutoRepeatsAndTheFinalKeyUpAreSwallowed) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    h.desktop.keyDown(Key::v, event_flag::command);
    // Lets the first press be taken up before the repeats arrive, with the key still held down.
    h.desktop.scheduler().runReady();
    for (int i = 0; i < 5; ++i) h.desktop.keyDown(Key::v, event_flag::command, /*autorepeat=*/1);
    run(2s);
    // The release must be swallowed although its flags no longer look like the shortcut; otherwise
    // the page would get a key up without its key down.
    h.desktop.keyUp(Key::v, 0);  // Command already released
    run(2s);
    // Delivered events include our own posted ones, so equal counts leave no room for an event of
    // the user's.
    EXPECT_TRUE(h.desktop.application(claude.pid)->deliveredEvents.size() == postedTo(claude.pid).size())
        << "nothing of the user's reached the page";
    // Three screenshots and the notes. An ordinary key press during a pause stops a paste, so
    // repeats of the held shortcut need to be told apart from new input.
    EXPECT_EQ(claude.composer->received.size(), 4u) << "auto-repeats do not count as input";
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
}

TEST_F(Interception, TheUsersCommandVWhileTheClipboardIsSwappedIsDropped) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    // Falls in the pause between the first stage at 0 ms and the second at 350 ms, while a stage
    // is on the clipboard. Letting the press through now would paste that stage a second time.
    run(100ms);
    userPastes();
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 1u) << "its press still stops the paste";
    EXPECT_EQ(h.desktop.application(claude.pid)->deliveredEvents.size(), 2u) << "only our own pair arrived";
    EXPECT_EQ(h.take(), (std::vector<std::string>{errorLine("Pasting stopped because the destination or clipboard changed.")}));
}

// The counterpart of the test above: before any swap the clipboard still holds the user's own
// content, so the second press can pass without harm. It still counts as input and ends the
// pending paste.
TEST_F(Interception, ACommandVBeforeTheFirstSwapPassesAndStopsThePaste) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(2);
    h.desktop.keyDown(Key::v, event_flag::command);
    h.desktop.keyUp(Key::v, event_flag::command);
    // The look-up has not answered yet: the bridge is busy, nothing swapped.
    h.desktop.keyDown(Key::v, event_flag::command);
    h.desktop.keyUp(Key::v, event_flag::command);
    run(2s);
    const auto& delivered = h.desktop.application(claude.pid)->deliveredEvents;
    // Four events were typed and two arrive, so the first pair was swallowed and is not replayed
    // either.
    ASSERT_EQ(delivered.size(), 2u) << "the second press and its release reached the page as typed";
    EXPECT_EQ(delivered[0].type, event_type::keyDown);
    EXPECT_EQ(delivered[0].userData, 0);
    EXPECT_EQ(claude.composer->received.size(), 1u) << "the page pasted the clipboard itself";
    EXPECT_TRUE(h.desktop.postedEvents().empty()) << "the paste ended quietly at its first check";
    EXPECT_TRUE(h.take().empty());
}

TEST_F(Interception, NoFrontmostApplicationLetsTheShortcutPass) {
    testing_support::claudeInChrome(h.desktop);
    arm(1);
    // No application can receive the events in this state, so the test looks for replays and
    // output instead of deliveries.
    h.desktop.bringToFront(std::nullopt);
    userPastes();
    run(1s);
    EXPECT_TRUE(h.desktop.postedEvents().empty());
    EXPECT_TRUE(h.take().empty());
}

TEST_F(Interception, TaggedEventsPassAndNeverCount) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    run(100ms);
    // Someone else's synthetic Command-V carrying our tag, during the pause.
    h.desktop.injectTagged(Key::v, event_flag::command, syntheticEventTag);
    run(5s);
    // Four stages plus the injected press make five. Had the tag not exempted it, the press would
    // have stopped the paste after the first stage.
    EXPECT_EQ(claude.composer->received.size(), 5u) << "it passed, and the paste went on";
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
}

TEST_F(Interception, TapNoticesAreAnsweredAsTheirKindSays) {
    h.desktop.disableTapByTimeout();
    EXPECT_TRUE(h.desktop.tapEnabled()) << "re-enabled at once after a time-out";
    EXPECT_TRUE(h.take().empty());
    // From here re-enabling the tap would be wrong, so the same time-out notice has to leave it
    // disabled.
    h.desktop.setTrusted(false);
    h.desktop.disableTapByTimeout();
    EXPECT_FALSE(h.desktop.tapEnabled()) << "not without the permission";
    h.desktop.disableTapByUserInput();
    // The withdrawal and the two notices after it together produce a single status line.
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"status\",\"trusted\":false,\"ready\":false,\"reason\":\"accessibility-off\"}\n"}));
}

TEST_F(Interception, TheFrontApplicationChangingDuringTheLookupEndsQuietly) {
    testing_support::claudeInChrome(h.desktop);
    arm(2);
    h.desktop.keyDown(Key::v, event_flag::command);
    h.desktop.keyUp(Key::v, event_flag::command);
    // Before the look-up's result is back on the main thread.
    h.desktop.launch(900, "com.apple.TextEdit");
    // The look-up began for Claude, and its answer now finds TextEdit in front. Replaying the
    // keystroke would paste into an application the user had not aimed at.
    h.desktop.bringToFront(900);
    run(2s);
    EXPECT_TRUE(h.desktop.postedEvents().empty()) << "not replayed";
    EXPECT_TRUE(h.take().empty());
    EXPECT_TRUE(userClipboardIsBack());
}

}  // namespace
}  // namespace pb
