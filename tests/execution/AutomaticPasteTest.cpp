// SPDX-License-Identifier: Apache-2.0
#include "tests/support/StoryHarness.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using testing_support::Story;
using Automatic = Story;

// The composer starts without focus, so stages landing in it also show that the automatic route
// focused it without the user's help.
TEST_F(Automatic, CodexInFrontGetsFileReferencesThenNotesWhateverItsComposer) {
    // A composer recognised as ChatGPT's, not marked as Codex's own: a keyboard
    // paste would send images, the automatic one still sends file references.
    auto app = testing_support::codex(h.desktop, 300, /*focused=*/false);
    app.composer->attributes.erase("AXDOMIdentifier");
    app.composer->attributes["AXDescription"] = AXValue{std::string("Ask ChatGPT")};
    requestPaste("req-1", 2);
    run(5s);
    EXPECT_EQ(landed(app.composer),
              (std::vector<std::vector<std::string>>{{"file-url=file://" + shots[0], "file-url=file://" + shots[1]},
                                                      {"plain-text=Notes"}}));
    EXPECT_EQ(h.take(), (std::vector<std::string>{successLine("req-1", 2)}));
    EXPECT_TRUE(userClipboardIsBack());
    EXPECT_EQ(h.desktop.messagingTimeouts().front(), 0.3f) << "the search's own time-out comes first";
}

TEST_F(Automatic, WaitsForCodexToComeToTheFront) {
    testing_support::claudeInChrome(h.desktop);
    auto app = testing_support::codex(h.desktop);
    // Another application holds the front, so the request finds Codex running but must wait for
    // it.
    h.desktop.bringToFront(100);
    requestPaste("late", 1);
    run(3s);
    EXPECT_TRUE(app.composer->received.empty());
    h.desktop.bringToFront(app.pid);
    run(150ms);
    // One screenshot plus notes makes two stages. Exactly one may have landed by now; the notes
    // follow as a later stage.
    EXPECT_EQ(app.composer->received.size(), 1u) << "the first stage within one retry interval";
    run(2s);
    EXPECT_EQ(h.take(), (std::vector<std::string>{successLine("late", 1)}));
}

// The two runs bracket the waiting limit: silence up to 5999 ms, the refusal by 6199 ms. Changing
// the limit means changing both.
TEST_F(Automatic, GivesUpWhenCodexNeverComesToTheFront) {
    testing_support::claudeInChrome(h.desktop);
    const auto start = h.desktop.scheduler().now();
    requestPaste("never", 1);
    run(5999ms);
    EXPECT_TRUE(h.take().empty());
    run(200ms);
    EXPECT_EQ(h.take(), (std::vector<std::string>{resultLine("never", "Bring Codex to the front. Your screenshots are still saved.")}));
    EXPECT_LE(h.desktop.scheduler().now() - start, 6200ms);
    EXPECT_TRUE(h.desktop.postedEvents().empty());
}

TEST_F(Automatic, GivesUpWhenNoComposerCanBeFocused) {
    auto app = testing_support::codex(h.desktop, 300, /*focused=*/false);
    // With nothing settable on it, the composer can be found but not given focus. The 7 s run
    // outlasts the wait of about 6 s seen in the test above.
    app.composer->settable.clear();
    requestPaste("nobox", 1);
    run(7s);
    EXPECT_EQ(h.take(), (std::vector<std::string>{resultLine("nobox", "Select the Codex message box and copy your annotations again.")}));
}

TEST_F(Automatic, AClickWhileFocusingEndsTheRequest) {
    auto app = testing_support::codex(h.desktop, 300, /*focused=*/false);
    // Post the command and, right behind it, the user's click: the click lands
    // between the focusing work and its result.
    h.desktop.scheduler().postToMain([&] {
        h.bridge.handle(R"({"type":"paste","requestId":"clicked","bundle":)" + bundleJson(1, "Notes") + "}");
        // Queued from inside the first task, after handle has returned, so the click runs behind
        // whatever work handle itself has posted.
        h.desktop.scheduler().postToMain([&] { h.desktop.click(); });
    });
    run(1s);
    EXPECT_EQ(h.take(), (std::vector<std::string>{resultLine("clicked", "The paste destination changed. Your screenshots are still saved.")}));
    EXPECT_TRUE(app.composer->received.empty());
}

// Codex is not launched here, so the request is still waiting when the clipboard changes. The
// answer has to come within 200 ms of the change, not at the end of the wait.
TEST_F(Automatic, TheClipboardChangingWhileWaitingEndsTheRequest) {
    testing_support::claudeInChrome(h.desktop);
    requestPaste("copied", 1);
    run(1s);
    PasteboardItem other;
    other.setString(pasteboard_type::plainText, "something else");
    h.desktop.otherApplicationWrites({other});
    run(200ms);
    EXPECT_EQ(h.take(), (std::vector<std::string>{resultLine("copied", "The clipboard changed. Your screenshots are still saved.")}));
    // Restoring here would overwrite what the other application has just written.
    EXPECT_EQ(h.desktop.pasteboard().items(), std::vector<PasteboardItem>{other}) << "nothing was swapped, nothing restored";
}

TEST_F(Automatic, AnAcceptedPasteLeavesItsBundleArmed) {
    auto app = testing_support::codex(h.desktop);
    requestPaste("first", 1);
    run(2s);
    h.take();
    userPastes();
    run(2s);
    // Two stages from the request and two more from Command-V make four.
    EXPECT_EQ(app.composer->received.size(), 4u) << "Command-V pastes the same bundle again";
    // A paste begun from the keyboard has no request id, so it reports a plain "pasted" line and
    // not a result.
    EXPECT_EQ(h.take(), (std::vector<std::string>{"{\"type\":\"pasted\",\"count\":1}\n"}));
}

TEST_F(Automatic, QuitWhileWaitingEndsWithoutAResult) {
    requestPaste("cut", 1);
    run(1s);
    h.send(R"({"type":"quit"})");
    // Ten seconds run well past the waiting limit, so a retry or time-out that survived the quit
    // would show up as output.
    run(10s);
    EXPECT_TRUE(h.exited);
    EXPECT_TRUE(h.take().empty());
}

}  // namespace
}  // namespace pb
