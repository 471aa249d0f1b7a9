// SPDX-License-Identifier: Apache-2.0
#include "bridge/CommandFeed.h"
#include "tests/support/StoryHarness.h"
#include "tests/support/TextInput.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using testing_support::Story;
using Keyboard = Story;

// The basic course of a keyboard paste: each screenshot is a stage of its own, the notes come
// last, then the outcome is reported and the user's clipboard put back. The other tests here vary
// one part of it.
TEST_F(Keyboard, ThreeScreenshotsAndNotesIntoClaudeInABrowser) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    const auto start = h.desktop.scheduler().now();
    userPastes();
    run(5s);

    EXPECT_EQ(landed(claude.composer), (std::vector<std::vector<std::string>>{{pngOf(shotBytes[0].size())},
                                                                                {pngOf(shotBytes[1].size())},
                                                                                {pngOf(shotBytes[2].size())},
                                                                                {"plain-text=Notes\nline two"}}));
    // The second stage carries the file's bytes unchanged, so a single screenshot is not encoded
    // again on its way to the clipboard.
    EXPECT_EQ(claude.composer->received[1][0].data(pasteboard_type::png), Bytes(shotBytes[1]));

    // Four tagged Command-V pairs, to the destination only, 0.35 s apart.
    const auto posted = h.desktop.postedEvents();
    ASSERT_EQ(posted.size(), 8u);
    for (std::size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(posted[i].pid, claude.pid);
        EXPECT_EQ(posted[i].event.type, i % 2 ? event_type::keyUp : event_type::keyDown);
        EXPECT_EQ(posted[i].event.key, Key::v);
        EXPECT_EQ(posted[i].event.flags, event_flag::command) << "exactly Command, nothing the source left";
        EXPECT_EQ(posted[i].event.userData, syntheticEventTag);
        // Integer division gives both events of a pair the same time: 0 and 1 at 0 ms, 2 and 3 at
        // 350 ms, up to 6 and 7 at 1050 ms.
        EXPECT_EQ(posted[i].time - start, (i / 2) * 350ms);
    }
    // The count is of screenshots, not stages: four stages were sent.
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
    EXPECT_TRUE(userClipboardIsBack()) << "one item with every type it had";
    const auto count = h.desktop.pasteboard().changeCount();
    // A repeated restore must do nothing. Comparing the change count catches a second write even
    // if it put back identical items.
    h.bridge.completion().restoreClipboard();
    EXPECT_EQ(h.desktop.pasteboard().changeCount(), count) << "restored once, never twice";
}

TEST_F(Keyboard, ClipboardHistoryRecordsTheRestoredItemButNoStage) {
    testing_support::claudeInChrome(h.desktop);
    arm(2);
    userPastes();
    for (int stage = 0; stage < 3; ++stage) {
        // Two screenshots and notes are three stages, due at 0, 350 and 700 ms. The checks fall at
        // 1, 351 and 701 ms, each just after a write.
        run(stage == 0 ? 1ms : 350ms);
        EXPECT_EQ(h.desktop.pasteboard().lastWriteHistory(), ClipboardHistory::skip) << "stage " << stage;
    }
    run(5s);
    EXPECT_TRUE(userClipboardIsBack());
    // The restored item is the user's own content, so clipboard managers may keep it, while the
    // stages ask to be left out.
    EXPECT_EQ(h.desktop.pasteboard().lastWriteHistory(), ClipboardHistory::record);
}

TEST_F(Keyboard, TheOutcomeFollowsTheLastStageAfterAQuarterSecond) {
    testing_support::claudeInChrome(h.desktop);
    // The escaped \n becomes a line break when the JSON is read, so the notes are nothing but
    // white space and get no stage. The single screenshot at 0 ms is then the last stage and the
    // outcome is due at 250 ms; a notes stage would have moved it to 600 ms.
    arm(1, " \\n");
    userPastes();
    run(249ms);
    EXPECT_TRUE(h.take().empty());
    run(1ms);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":1}\n"}));
}

TEST_F(Keyboard, TwoScreenshotsIntoGeminiGoAsOneCombinedImage) {
    auto gemini = testing_support::geminiInFirefox(h.desktop);
    arm(2);
    userPastes();
    run(5s);
    ASSERT_EQ(gemini.composer->received.size(), 2u);
    const auto combined = gemini.composer->received[0][0].data(pasteboard_type::png);
    ASSERT_TRUE(combined);
    // Differing from the first screenshot shows that the image is a new one and not just the first
    // file passed on.
    EXPECT_NE(*combined, Bytes(shotBytes[0]));
    EXPECT_EQ(landed(gemini.composer)[1], (std::vector<std::string>{"plain-text=Notes\nline two"}));
    // Still counts two, the screenshots that went into the one combined image.
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":2}\n"}));
}

// Both references travel in one stage as two pasteboard items, so two stages suffice where images
// would need three.
TEST_F(Keyboard, CodexComposerTakesTheScreenshotsAsFileReferences) {
    auto app = testing_support::codex(h.desktop);
    arm(2);
    userPastes();
    run(5s);
    EXPECT_EQ(landed(app.composer),
              (std::vector<std::vector<std::string>>{{"file-url=file://" + shots[0], "file-url=file://" + shots[1]},
                                                      {"plain-text=Notes\nline two"}}));
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":2}\n"}));
}

// Here the composer decides the form, not the application alone: without Codex's identifier and
// with ChatGPT's placeholder it gets separate images. The automatic paste sends file references to
// such a composer.
TEST_F(Keyboard, CodexTakesImagesInAComposerThatIsChatGPTsAndNotItsOwn) {
    auto app = testing_support::codex(h.desktop);
    app.composer->attributes.erase("AXDOMIdentifier");
    app.composer->attributes["AXPlaceholderValue"] = AXValue{std::string("Message ChatGPT")};
    arm(2);
    userPastes();
    run(5s);
    EXPECT_EQ(landed(app.composer), (std::vector<std::vector<std::string>>{{pngOf(shotBytes[0].size())},
                                                                             {pngOf(shotBytes[1].size())},
                                                                             {"plain-text=Notes\nline two"}}));
}

TEST_F(Keyboard, ARefusedPasteCommandDoesNotDisturbTheRunningPaste) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    run(100ms);
    h.send(R"({"type":"paste","requestId":"bad","bundle":{"id":"b1","files":["relative.png"],"text":""}})");
    // Permission is away just for this one request and is back before time moves on. If a later
    // check of the running paste saw it missing, that paste would stop.
    h.desktop.setTrusted(false);
    requestPaste("untrusted", 1);
    h.desktop.setTrusted(true);
    // Neither answer is the busy refusal, so a faulty bundle and a missing permission are reported
    // ahead of it even while a paste is running.
    EXPECT_EQ(h.take(), (std::vector<std::string>{
                            resultLine("bad", "The copied annotations are no longer on the clipboard. Copy them again.", "file-not-absolute"),
                            resultLine("untrusted", "Allow Accessibility for Velto to paste images and notes together.", "accessibility-off")}));
    EXPECT_FALSE(userClipboardIsBack()) << "the stage stays on the clipboard while the paste runs";
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 4u);
    EXPECT_EQ(outcomes(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(Keyboard, ANewArmDuringAPasteLeavesTheRunningPasteItsBundle) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    run(100ms);
    // Arming replaces the bundle for later pastes. The running one still sends three screenshots
    // and notes and reports 3, not the new bundle's 1.
    arm(1, "other notes");
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 4u);
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
}

// Something that happens in the pause after the first stage, and whether the user's clipboard may
// be put back afterwards.
struct Interruption {
    const char* name;
    std::function<void(Story&, testing_support::Scene&)> act;
    bool clipboardRestored;
};
void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class Interrupted : public Story, public testing::WithParamInterface<Interruption> {};

TEST_P(Interrupted, StopsWithItsMessageKeepingEarlierStages) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    // The first stage went out at 0 ms and the second is due at 350 ms, so the interruption meets
    // a paste that has delivered exactly one.
    run(100ms);
    GetParam().act(*this, claude);
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 1u) << "the first stage stays, nothing after it";
    EXPECT_EQ(outcomes(), (std::vector<std::string>{errorLine("Pasting stopped because the destination or clipboard changed.")}));
    // False only when another application has written: its content is newer than the saved
    // clipboard, and restoring would destroy it.
    EXPECT_EQ(userClipboardIsBack(), GetParam().clipboardRestored);
    EXPECT_EQ(postedTo(claude.pid).size(), 2u);
}

PasteboardItem someoneElses() {
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, "theirs");
    return item;
}

INSTANTIATE_TEST_SUITE_P(
    DuringAPause, Interrupted,
    testing::Values(
        Interruption{"Click", [](Story& s, auto&) { s.h.desktop.click(); }, true},
        Interruption{"RightClick", [](Story& s, auto&) { s.h.desktop.click(event_type::rightMouseDown); }, true},
        Interruption{"OtherButton", [](Story& s, auto&) { s.h.desktop.click(event_type::otherMouseDown); }, true},
        Interruption{"KeyPress", [](Story& s, auto&) { s.h.desktop.keyDown(Key::other, 0); }, true},
        Interruption{"AnotherApplicationWrites",
                     [](Story& s, auto&) { s.h.desktop.otherApplicationWrites({someoneElses()}); }, false},
        Interruption{"FocusMovesToANonComposer",
                     [](Story& s, testing_support::Scene& scene) {
                         auto field = sim::addChild(scene.window, sim::node("AXTextField", {{"AXDescription", "Search chats"}}));
                         // Application and window stay the same, so checking the front application
                         // alone would miss this and send the next stage into the search field.
                         s.h.desktop.setFocus(scene.pid, scene.window, field);
                     },
                     true},
        Interruption{"AnotherApplicationComesToTheFront",
                     [](Story& s, auto&) {
                         s.h.desktop.launch(900, "com.apple.TextEdit");
                         s.h.desktop.bringToFront(900);
                     },
                     true},
        Interruption{"PermissionWithdrawn", [](Story& s, auto&) { s.h.desktop.setTrusted(false); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, AScreenshotDeletedAfterArmingStopsThePasteAtItsStage) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    // Removes the second screenshot's file. The first stage still lands, so a missing file does
    // not hold back the stages before it, and the failure is reported as one of preparing, not
    // delivering.
    std::filesystem::remove(shots[1]);
    userPastes();
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 1u);
    EXPECT_EQ(h.take(), (std::vector<std::string>{errorLine("Velto could not prepare the next part of the paste.")}));
    EXPECT_TRUE(userClipboardIsBack());
}

TEST_F(Keyboard, ARefusedPasteboardWriteCannotDeliver) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(2);
    // Set after arming, so the write that fails is the first stage's. The key press must not
    // follow a failed write, because the composer would then receive whatever the clipboard still
    // held.
    h.desktop.pasteboard().setRefusesWrites(true);
    userPastes();
    run(5s);
    EXPECT_TRUE(claude.composer->received.empty());
    EXPECT_EQ(h.take(), (std::vector<std::string>{errorLine("Velto could not deliver the next part of the paste.")}));
}

TEST_F(Keyboard, KeyEventsThatCannotBeMadeCannotDeliver) {
    testing_support::claudeInChrome(h.desktop);
    arm(2);
    // Fails one step later than the test above: the stage is already on the clipboard when its key
    // events cannot be made, so there is something to undo.
    h.desktop.setRefusesKeyEvents(true);
    userPastes();
    run(5s);
    EXPECT_EQ(h.take(), (std::vector<std::string>{errorLine("Velto could not deliver the next part of the paste.")}));
    EXPECT_TRUE(userClipboardIsBack()) << "the stage written before the failure is rolled back";
}

TEST_F(Keyboard, QuitDuringAPasteRestoresTheClipboardAndWritesNoResult) {
    testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    // Two stages are out, at 0 and 350 ms, and the third is due at 700 ms.
    run(400ms);
    h.send(R"({"type":"quit"})");
    EXPECT_TRUE(h.exited);
    // Checked before the clock moves again: the restore has to be finished by the time of the
    // exit, as nothing can be relied on to run later.
    EXPECT_TRUE(userClipboardIsBack());
    run(5s);
    // Runs past the remaining stages and the outcome to show that none of their timers still
    // reports.
    EXPECT_TRUE(h.take().empty());
}

TEST_F(Keyboard, EndOfInputDuringAPasteHandlesTheLastLinesThenRestores) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    run(400ms);
    LineReader reader(testing_support::textInput("{\"type\":\"disarm\"}\n{\"type\":\"status\"}"));
    feedCommands(reader, h.desktop.scheduler(), h.bridge);
    // Handles the queued lines and the end of input at 400 ms, ahead of the third stage, which is
    // why the composer keeps two.
    h.desktop.scheduler().runReady();
    EXPECT_TRUE(h.exited);
    // Disarming did not affect readiness, and the line before the end of input was answered before
    // the exit.
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"status\",\"trusted\":true,\"ready\":true}\n"}))
        << "the unterminated last line was handled, and no result followed";
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(claude.composer->received.size(), 2u);
}

TEST_F(Keyboard, CommandsDuringAPasteAreHandledBetweenItsSteps) {
    auto claude = testing_support::claudeInChrome(h.desktop);
    arm(3);
    userPastes();
    run(100ms);
    h.send(R"({"type":"disarm"})");
    h.send("junk");
    requestPaste("during", 1);
    // The only output of the three commands: disarm and the unreadable line are passed over in
    // silence.
    EXPECT_EQ(h.take(), (std::vector<std::string>{resultLine("during", "Wait for the current paste to finish.")}));
    run(5s);
    EXPECT_EQ(claude.composer->received.size(), 4u) << "the paste runs on with the bundle it started with";
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":3}\n"}));
    userPastes();
    run(5s);
    // Four stages plus one ordinary paste. The disarm sent during the paste took effect once that
    // paste was over.
    EXPECT_EQ(claude.composer->received.size(), 5u) << "disarmed: the next Command-V pastes the clipboard as it is";
}

}  // namespace
}  // namespace pb
