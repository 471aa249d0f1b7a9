// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "execution/Messages.h"
#include "platform/EventTaps.h"
#include "platform/PartialEventTaps.h"
#include "platform/PasteboardItem.h"
#include "platform/headless/HeadlessPlatform.h"
#include "protocol/LineReader.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Scenes.h"
#include "tests/support/TinyPng.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using testing_support::BridgeHarness;
using testing_support::TempFiles;

// Lines taken from the harness keep their newline, because the bridge passes it to the output
// callback with the text.
const std::string statusTrueTrue = "{\"type\":\"status\",\"trusted\":true,\"ready\":true}\n";
// The simulated accessibility answers but is switched off.
const std::string statusFalse = "{\"type\":\"status\",\"trusted\":false,\"ready\":false,\"reason\":\"accessibility-off\"}\n";

// The bundle is inserted as raw JSON, not as a quoted string, so it must be a complete value. The
// request id is not escaped.
std::string pasteLine(const std::string& requestId, const std::string& bundleJson) {
    return R"({"type":"paste","requestId":")" + requestId + R"(","bundle":)" + bundleJson + "}";
}

// An empty reason leaves the field out altogether, which is the form of refusals such as "Wait for
// the current paste to finish."
std::string result(const std::string& requestId, std::string_view message, std::string_view reason = {}) {
    return R"({"type":"paste-result","requestId":")" + requestId + R"(","success":false,"count":0,"message":")" +
           std::string(message) + (reason.empty() ? "" : R"(","reason":")" + std::string(reason)) + "\"}\n";
}

// GoogleTest builds a new fixture for each test, so no desktop state, bridge or file carries over.
// The bridge is not started here: each test picks the permission and the clipboard first, because
// both start-up status lines already reflect them.
struct Bridge : testing::Test {
    BridgeHarness h;
    // Must stay above the strings below: members are initialised in order of declaration, and
    // shot, validBundle and missingBundle are each built from the ones before.
    TempFiles files;
    std::string shot = files.write("shot.png", testing_support::pngSignatureOnly() + "png bytes");
    std::string validBundle = R"({"id":"b1","files":[")" + shot + R"("],"text":"notes"})";
    // Names a file in the same directory that no test writes, so the bundle is well formed and
    // only its file is missing.
    std::string missingBundle = R"({"id":"b1","files":[")" + files.dir().string() + R"(/gone.png"],"text":""})";

    // Claude's desktop app (process 7) in front, bundle b1's marker on the clipboard, the bridge started.
    void startWithClaudeInFrontAndMarkerB1() {
        h.desktop.launch(7, "com.anthropic.claudefordesktop");
        h.desktop.bringToFront(7);
        PasteboardItem marker;
        // The same id as in validBundle, so the clipboard and the bundle name the same
        // annotations.
        marker.setString(markerType, "b1");
        h.desktop.otherApplicationWrites({marker});
        h.bridge.start();
    }
};

TEST_F(Bridge, StartsWithTwoIdenticalStatusLinesAndKeepsTheTapHealthy) {
    // Switched off before the start, so that the later change can be seen to come from the
    // bridge's own checks and not from a request.
    h.desktop.setTrusted(false);
    h.bridge.start();
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusFalse, statusFalse}));
    EXPECT_FALSE(h.desktop.tapInstalled());

    h.desktop.setTrusted(true);
    // No line is sent to the bridge in between. Its repeated check alone must notice the
    // permission, install the tap and announce the change.
    h.desktop.scheduler().runFor(2s);
    EXPECT_TRUE(h.desktop.tapInstalled()) << "the permission is picked up within two seconds";
    EXPECT_EQ(h.desktop.tapMask(), 0x2000C0Au);
    // One line, unlike at start-up or on a request: a change found by the repeated check is
    // announced once.
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusTrueTrue}));
    h.desktop.scheduler().runFor(10s);
    EXPECT_TRUE(h.take().empty()) << "unchanged status is not repeated";

    h.desktop.setTrusted(false);
    // Losing the permission must also remove the tap, not merely change the status.
    h.desktop.scheduler().runFor(2s);
    EXPECT_FALSE(h.desktop.tapInstalled());
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusFalse}));
}

TEST_F(Bridge, StatusIsOneLineWhenNothingChangedAndTwoWhenSomethingDid) {
    h.bridge.start();
    h.take();
    // Nothing has changed since start-up, so the only line is the reply itself.
    h.send(R"({"type":"status"})");
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusTrueTrue}));
    h.desktop.setTrusted(false);
    h.send(R"({"type":"status"})");
    // The change is noticed while the request is handled and is announced in a line of its own.
    // The reply then repeats the same status.
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusFalse, statusFalse}));
}

TEST_F(Bridge, EnableBringsBackATapTheSystemDisabled) {
    h.bridge.start();
    h.desktop.disableTapByUserInput();
    // Only the last line is compared, since the start-up lines are still waiting to be taken.
    EXPECT_EQ(h.take().back(), "{\"type\":\"status\",\"trusted\":true,\"ready\":false,\"reason\":\"no-keyboard-tap\"}\n");
    h.send(R"({"type":"enable"})");
    EXPECT_TRUE(h.desktop.tapEnabled());
    // As with a status request after a change, one line announces the regained tap and the other
    // is the reply.
    EXPECT_EQ(h.take(), (std::vector<std::string>{statusTrueTrue, statusTrueTrue}));
}

TEST_F(Bridge, PasteRefusalsComeInTheOrderBundlePermissionBusy) {
    h.bridge.start();
    h.take();
    h.desktop.setTrusted(false);
    // Both faults apply here, no file and no permission, and the bundle's is the one reported.
    h.send(pasteLine("r1", missingBundle));
    h.send(pasteLine("r2", validBundle));
    h.send(R"({"type":"paste","requestId":"r3"})");
    // This request has a valid bundle but no request id, so there is nothing to address a result
    // to. It gets no line: five requests, four results.
    h.send(R"({"type":"paste","bundle":)" + validBundle + "}");
    // The name ends in .png but the content does not start like one, so the reason shows that the
    // bytes are judged and not the name.
    h.send(pasteLine("r4", R"({"id":"b1","files":[")" + files.write("fake.png", "not a picture") + R"("],"text":""})"));
    EXPECT_EQ(h.take(), (std::vector<std::string>{result("r1", "The copied annotations are no longer on the clipboard. Copy them again.", "file-missing"),
                                                  result("r2", "Allow Accessibility for Velto to paste images and notes together.", "accessibility-off"),
                                                  result("r3", "The copied annotations are no longer on the clipboard. Copy them again.", "no-bundle"),
                                                  result("r4", "The copied annotations are no longer on the clipboard. Copy them again.", "not-png")}));
}

// No application is in front here, so the first request stays pending while the others arrive. The
// times add up to its deadline: 1 s and 4.9 s pass without an outcome, and 0.2 s more brings it,
// so it falls between 5.9 s and 6.1 s.
TEST_F(Bridge, ABusyRefusalLeavesTheRunningPasteUndisturbed) {
    h.bridge.start();
    h.take();
    PasteboardItem marker;
    marker.setString(markerType, "b1");
    h.desktop.otherApplicationWrites({marker});

    h.send(pasteLine("first", validBundle));
    h.desktop.scheduler().runFor(1s);
    // Refused for being busy, with no reason field, because bundle and permission are both in
    // order.
    h.send(pasteLine("second", validBundle));
    h.desktop.setTrusted(false);
    // The bridge is just as busy now, yet the permission is named, so that check comes before the
    // one for a running paste.
    h.send(pasteLine("third", validBundle));
    EXPECT_EQ(h.take(), (std::vector<std::string>{result("second", "Wait for the current paste to finish."),
                                                  result("third", "Allow Accessibility for Velto to paste images and notes together.", "accessibility-off")}));
    // Restored before any simulated time passes, so the repeated check does not run during the gap
    // and the first request is not affected.
    h.desktop.setTrusted(true);
    h.desktop.scheduler().runFor(4900ms);
    EXPECT_TRUE(h.take().empty()) << "the first request still waits for Codex";
    h.desktop.scheduler().runFor(200ms);
    EXPECT_EQ(h.take(), (std::vector<std::string>{result("first", "Bring Codex to the front. Your screenshots are still saved.")}));
    h.send(pasteLine("fourth", missingBundle));
    EXPECT_EQ(h.take().size(), 1u) << "idle again after the first request's outcome";
}

TEST_F(Bridge, APasteCarryingANumberBeyond64BitsStillGetsItsResult) {
    h.bridge.start();
    h.take();
    // The first is 2^64, one more than an unsigned 64-bit integer holds, and the second exceeds
    // the range of a double. Either could make a parser reject the whole line.
    for (const char* number : {"18446744073709551616", "1e400"}) {
        // The number comes before the request id, so the id must still be read after it. The
        // missing file gives an immediate answer, with no wait for an application to come forward.
        h.send(R"({"type":"paste","sentAt":)" + std::string(number) + R"(,"requestId":"r","bundle":)" + missingBundle + "}");
        EXPECT_EQ(h.take(), std::vector<std::string>{result("r", message::annotationsGone, "file-missing")}) << number;
    }
}

TEST_F(Bridge, QuitEndsTheProcessAndNothingAfterItIsHandled) {
    // This exit, unlike the harness's, leaves the queue alone: whatever follows
    // "quit" reaches the bridge, which must refuse it itself.
    std::vector<std::string> lines;
    int exits = 0;
    // The exit callback only counts, so the bridge object lives on and can be handed further
    // lines.
    PasteBridge bridge(h.desktop.platform(), [&](std::string_view line) { lines.emplace_back(line); }, [&] { ++exits; });
    bridge.start();
    // Drops the start-up status lines, so that whatever is in the list at the end was written
    // after the queue began.
    lines.clear();
    // "Quit" in the wrong case comes first and must not end anything, and the real quit follows.
    // Each later line is one that could otherwise have an effect, and a second quit would raise
    // the count to 2.
    const std::string after[] = {R"({"type":"Quit"})", R"({"type":"quit"})", R"({"type":"status"})",
                                 R"({"type":"enable"})", pasteLine("r", validBundle), R"({"type":"quit"})"};
    // Queued together before anything runs, as when several lines arrive at once, so the lines
    // after quit are already waiting when it is handled.
    for (const auto& line : after) h.desktop.scheduler().postToMain([&bridge, line] { bridge.handle(line); });
    h.desktop.scheduler().runReady();
    EXPECT_EQ(exits, 1);
    // lines.front() is evaluated only if the check fails, so it is not called on an empty list.
    EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(Bridge, FinishReportsInTheFormTheRequestCalls) {
    // Inputs for one call of finish and the lines it must write. An empty optional stands for a
    // paste without a request id, or for one without an error.
    struct Row {
        std::optional<std::string> requestId;
        std::optional<std::string> error;
        std::int64_t count;
        std::vector<std::string> lines;
    };
    // With a request id there is a result in every row, even for a count of 0. Without one, an
    // error gives an "error" line, a positive count gives "pasted", and a count of 0 or -1 gives
    // nothing. The third row shows that non-ASCII text in the id is written as it is, not escaped.
    const std::vector<Row> rows = {
        {"r", std::nullopt, 2, {"{\"type\":\"paste-result\",\"requestId\":\"r\",\"success\":true,\"count\":2}\n"}},
        {"r", "oops", 0, {"{\"type\":\"paste-result\",\"requestId\":\"r\",\"success\":false,\"count\":0,\"message\":\"oops\"}\n"}},
        {"ré 😀", std::nullopt, 0, {"{\"type\":\"paste-result\",\"requestId\":\"ré 😀\",\"success\":true,\"count\":0}\n"}},
        {std::nullopt, "oops", 0, {"{\"type\":\"error\",\"message\":\"oops\"}\n"}},
        {std::nullopt, std::nullopt, 1, {"{\"type\":\"pasted\",\"count\":1}\n"}},
        {std::nullopt, std::nullopt, 0, {}},
        {std::nullopt, std::nullopt, -1, {}},
    };
    // Made-up messages and counts: the form alone is under test, not what a paste sends.
    const testing_support::TranscriptPause unrecorded;
    for (const auto& row : rows) {
        // Called directly on a bridge that was not started, so no status lines mix with the
        // output.
        h.bridge.completion().finish(row.requestId, row.error, row.count);
        EXPECT_EQ(h.take(), row.lines);
    }
}

TEST_F(Bridge, ArmKeepsTheLastValidBundleAndDisarmForgetsIt) {
    // Observable through the keyboard path: Command-V is swallowed only while armed.
    startWithClaudeInFrontAndMarkerB1();

    auto swallowed = [&] {
        // The number of events so far is also the index of the first one the key press will add.
        const auto before = h.desktop.application(7)->deliveredEvents.size();
        h.desktop.keyDown(Key::v, event_flag::command);
        // Gives the replay time to arrive while the key is still held.
        h.desktop.scheduler().runFor(1s);
        h.desktop.keyUp(Key::v, event_flag::command);
        // A swallowed shortcut comes back only as our own tagged replay.
        const auto& delivered = h.desktop.application(7)->deliveredEvents;
        // Tests the size first, because nothing may have been delivered and the index would then
        // be out of range. In that case the answer is false, so a shortcut that is taken but not
        // replayed does not pass as swallowed.
        return delivered.size() > before && delivered[before].userData == syntheticEventTag;
    };
    // The marker is on the clipboard and the application is in front, so this shows that those two
    // are not enough without an arm.
    EXPECT_FALSE(swallowed());
    h.send(R"({"type":"arm","bundle":)" + validBundle + "}");
    EXPECT_TRUE(swallowed());
    // Two kinds of invalid arm, one with a missing file and one with no bundle at all. Neither may
    // act like a disarm.
    h.send(R"({"type":"arm","bundle":)" + missingBundle + "}");
    h.send(R"({"type":"arm"})");
    EXPECT_TRUE(swallowed()) << "invalid arms leave the armed bundle";
    h.send(R"({"type":"disarm"})");
    EXPECT_FALSE(swallowed());
    // The take covers the whole test, so neither the arms nor the two keyboard pastes have written
    // a line by now.
    EXPECT_TRUE(h.take().size() == 2u) << "no line beyond the start-up status";
}

TEST_F(Bridge, StoppedItLetsTheShortcutPassAndGoingOnTakesItBackWhileArmed) {
    startWithClaudeInFrontAndMarkerB1();
    h.send(R"({"type":"arm","bundle":)" + validBundle + "}");

    // Not the exact opposite of the previous test's check: it needs an event that arrives without
    // our tag. A false result therefore covers both a replayed shortcut and one that does not
    // arrive at all.
    auto reachesTheApplicationUntouched = [&] {
        const auto before = h.desktop.application(7)->deliveredEvents.size();
        h.desktop.keyDown(Key::v, event_flag::command);
        h.desktop.scheduler().runFor(1s);
        h.desktop.keyUp(Key::v, event_flag::command);
        const auto& delivered = h.desktop.application(7)->deliveredEvents;
        return delivered.size() > before && delivered[before].userData != syntheticEventTag;
    };
    // The bundle stays armed while the bridge is stopped, and the shortcut must still pass.
    // Otherwise the key would be taken with nothing to answer it.
    h.bridge.suspend();
    EXPECT_TRUE(reachesTheApplicationUntouched()) << "stopped";
    h.bridge.resume();
    EXPECT_FALSE(reachesTheApplicationUntouched()) << "going on, still armed";
    // Disarming before the second stop shows that resume goes by what is armed at that moment, and
    // does not simply restore the watch it had before.
    h.send(R"({"type":"disarm"})");
    h.bridge.suspend();
    h.bridge.resume();
    EXPECT_TRUE(reachesTheApplicationUntouched()) << "going on, no longer armed";
    EXPECT_TRUE(h.take().size() == 2u) << "no line beyond the start-up status";
}

}  // namespace
}  // namespace pb

namespace pb {
namespace {

// A desktop assembled as the factory would: each service real (simulated) or
// headless with the reason the factory gave it.
struct StatusCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::optional<StatusReason> accessibilityMissing;  // headless accessibility, and why
    bool accessibilityOn;                               // else: the simulated one, switched on or off
    std::optional<StatusReason> tapMissing;             // headless keyboard, and why
    // Only the fields after the type, without braces. The test wraps them for the status line and
    // cuts the reason out again for the refusal.
    std::string expected;
};
// GoogleTest finds this by argument lookup when it prints a parameter, so it must stay in the same
// namespace as StatusCase. Without it a failure would show the struct's raw bytes.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

class StatusReasons : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusReasons, NameTheFirstThingToFix) {
    const StatusCase& c = GetParam();
    // The desktop and the headless services are declared before the bridge and so outlive it,
    // which matters because the platform refers to them.
    sim::SimDesktop desktop;
    desktop.setTrusted(c.accessibilityOn);
    headless::HeadlessAccessibility noAccessibility;
    headless::HeadlessEventTaps noKeyboard;
    if (c.accessibilityMissing) noAccessibility.why = *c.accessibilityMissing;
    if (c.tapMissing) noKeyboard.why = *c.tapMissing;
    const Platform simulated = desktop.platform();
    // Takes each service from the simulation unless the case declares it missing. Clipboard,
    // workspace and scheduler are simulated in every case.
    const Platform platform{c.accessibilityMissing ? noAccessibility : simulated.accessibility, simulated.pasteboard,
                            simulated.workspace, c.tapMissing ? noKeyboard : simulated.eventTaps,
                            simulated.scheduler};
    std::vector<std::string> lines;
    PasteBridge bridge(platform, [&](std::string_view line) { lines.emplace_back(line); }, [] {});
    bridge.start();
    // An assertion and not an expectation, because the next lines index into the list.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "{\"type\":\"status\"," + c.expected + "}\n");

    // The refusal keeps the message hosts show and adds the same cause.
    if (lines[0].find("\"trusted\":false") == std::string::npos) return;
    TempFiles files;
    const std::string shot = files.write("shot.png", testing_support::pngSignatureOnly());
    bridge.handle(R"({"type":"paste","requestId":"r","bundle":{"id":"b","files":[")" + shot + R"("],"text":""}})");
    // For the "headless" case this yields "reason":"no-display" with its quotes, ready to be
    // placed in the result. Every untrusted case must name a reason, since substr throws if the
    // search finds nothing.
    const auto reason = c.expected.substr(c.expected.find("\"reason\""));
    EXPECT_EQ(lines.back(), R"({"type":"paste-result","requestId":"r","success":false,"count":0,"message":")" +
                                std::string(message::allowAccessibility) + "\"," + reason + "}\n");
}

// Rows with two faults fix the order of causes. No session bus together with no display reports
// no-display, while accessibility switched off together with a taken shortcut reports
// accessibility-off. So a missing display comes before a missing bus, and a permission that is off
// comes before a shortcut held elsewhere.
INSTANTIATE_TEST_SUITE_P(
    Causes, StatusReasons,
    testing::Values(
        StatusCase{"everything", std::nullopt, true, std::nullopt, R"("trusted":true,"ready":true)"},
        StatusCase{"headless", StatusReason::noSessionBus, false, StatusReason::noDisplay,
                   R"("trusted":false,"ready":false,"reason":"no-display")"},
        StatusCase{"noSessionBus", StatusReason::noSessionBus, false, std::nullopt,
                   R"("trusted":false,"ready":false,"reason":"no-session-bus")"},
        StatusCase{"noAccessibilityBus", StatusReason::noAccessibilityBus, false, std::nullopt,
                   R"("trusted":false,"ready":false,"reason":"no-accessibility-bus")"},
        StatusCase{"accessibilityOff", std::nullopt, false, std::nullopt,
                   R"("trusted":false,"ready":false,"reason":"accessibility-off")"},
        StatusCase{"accessibilityOffAndShortcutTaken", std::nullopt, false, StatusReason::shortcutTaken,
                   R"("trusted":false,"ready":false,"reason":"accessibility-off")"},
        StatusCase{"waylandWithoutXwayland", std::nullopt, true, StatusReason::noDisplay,
                   R"("trusted":true,"ready":false,"reason":"no-display")"},
        StatusCase{"shortcutTaken", std::nullopt, true, StatusReason::shortcutTaken,
                   R"("trusted":true,"ready":false,"reason":"shortcut-taken")"},
        StatusCase{"noKeyboardTap", std::nullopt, true, StatusReason::noKeyboardTap,
                   R"("trusted":true,"ready":false,"reason":"no-keyboard-tap")"}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pb

namespace pb {
namespace {

// A Wayland session as the desktop factory assembles it today: the X11 tap on XWayland,
// which sees XWayland windows only (here the simulated desktop's windows stand for them).
struct WaylandCase {
    // Used only in failure messages, so unlike StatusCase's names it may contain spaces.
    const char* name;
    bool accessibilityOn;
    std::optional<StatusReason> tapMissing;  // the X11 keyboard refused, and why
    bool tapDisabled;                        // installed, then turned off by the system
    // The fields after the type, as in StatusCase, here compared with the last status line.
    std::string expected;
};

TEST(WaylandSessionStatus, NotReadyWhileNativeWindowsAreOutOfReachYetOtherCausesComeFirst) {
    const WaylandCase cases[] = {
        {"reached XWayland windows only", true, std::nullopt, false,
         R"("trusted":true,"ready":false,"reason":"no-key-route-for-wayland-windows")"},
        {"accessibility off", false, std::nullopt, false,
         R"("trusted":false,"ready":false,"reason":"accessibility-off")"},
        {"no XWayland", true, StatusReason::noDisplay, false, R"("trusted":true,"ready":false,"reason":"no-display")"},
        {"Ctrl+V taken on XWayland", true, StatusReason::shortcutTaken, false,
         R"("trusted":true,"ready":false,"reason":"shortcut-taken")"},
        {"tap turned off", true, std::nullopt, true, R"("trusted":true,"ready":false,"reason":"no-keyboard-tap")"},
    };
    // Each case gets its own desktop and bridge, so a disabled tap or a missing permission does
    // not reach the next one.
    for (const WaylandCase& c : cases) {
        sim::SimDesktop desktop;
        desktop.setTrusted(c.accessibilityOn);
        headless::HeadlessEventTaps noKeyboard;
        if (c.tapMissing) noKeyboard.why = *c.tapMissing;
        const Platform simulated = desktop.platform();
        // The wrapper passes on the taps it is given but adds a reason why they do not reach
        // everything. That reason shows only in the first case, where nothing else is wrong. In
        // the others the more specific cause must win.
        PartialEventTaps xwaylandOnly(c.tapMissing ? noKeyboard : simulated.eventTaps,
                                      StatusReason::noKeyRouteForWaylandWindows);
        const Platform platform{simulated.accessibility, simulated.pasteboard, simulated.workspace, xwaylandOnly,
                                simulated.scheduler};
        std::vector<std::string> lines;
        PasteBridge bridge(platform, [&](std::string_view line) { lines.emplace_back(line); }, [] {});
        bridge.start();
        // Only possible after the start, because there is no installed tap to turn off before it.
        if (c.tapDisabled) desktop.disableTapByUserInput();
        ASSERT_FALSE(lines.empty()) << c.name;
        // Looks at the last line, since turning the tap off adds to the two start-up lines.
        EXPECT_EQ(lines.back(), "{\"type\":\"status\"," + c.expected + "}\n") << c.name;
        // Being installed is separate from being ready. In the first case the tap is installed
        // though the status says not ready, and in the last it stays installed though turned off.
        // With a refused keyboard the simulated desktop is not asked for one at all.
        EXPECT_EQ(desktop.tapInstalled(), c.accessibilityOn && !c.tapMissing)
            << c.name << ": the tap stays for the windows it does reach";
    }
}

TEST(WaylandSessionStatus, AnArmedCtrlVInAnXWaylandWindowIsStillTaken) {
    sim::SimDesktop desktop;
    const Platform simulated = desktop.platform();
    // The same wrapper whose status is "not ready" in the test above. This test shows that the
    // status does not stop the bridge from serving the windows the tap does reach.
    PartialEventTaps xwaylandOnly(simulated.eventTaps, StatusReason::noKeyRouteForWaylandWindows);
    const Platform platform{simulated.accessibility, simulated.pasteboard, simulated.workspace, xwaylandOnly,
                            simulated.scheduler};
    std::vector<std::string> lines;
    PasteBridge bridge(platform, [&](std::string_view line) { lines.emplace_back(line); }, [] {});
    TempFiles files;
    // This paste runs through to delivery, so the file comes from solidPng and not from the bare
    // signature that is enough for the refusal tests.
    const std::string shot = files.write("shot.png", testing_support::solidPng(40, 30, 200, 30, 30));
    auto claude = testing_support::claudeInChrome(desktop);
    PasteboardItem marker;
    marker.setString(markerType, "b1");
    desktop.otherApplicationWrites({marker});
    bridge.start();
    bridge.handle(R"({"type":"arm","bundle":{"id":"b1","files":[")" + shot + R"("],"text":"notes"}})");

    // Pressed and released at once, so the paste must complete after the keys are already up.
    desktop.keyDown(Key::v, event_flag::command);
    desktop.keyUp(Key::v, event_flag::command);
    desktop.scheduler().runFor(2s);
    EXPECT_EQ(claude.composer->received.size(), 2u) << "the screenshot, then the notes";
    // The count is of screenshots: the composer received two things, but the notes do not count.
    // The line has the "pasted" form because a keyboard paste has no request id.
    EXPECT_EQ(lines.back(), "{\"type\":\"pasted\",\"count\":1}\n");
}

// Moves on by one character after each find, so overlapping matches would be counted as well.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Every line not acted on leaves its number, length and cause in the log, and
// nothing of what it said: a host's notes and paths are the user's.
TEST_F(Bridge, DroppedLinesAreLoggedByNumberLengthAndCauseWithoutTheirContent) {
    // Set up before the bridge starts, so that the log is captured from the first line.
    testing_support::LogCapture log("info");
    h.bridge.start();
    h.take();
    // Valid JSON that would mean quit if it were parsed. The padding alone fills the limit, so the
    // text around it puts the line over.
    const std::string over = "{\"type\":\"quit\",\"zq\":\"" + std::string(maxLineBytes, ' ') + "\"}";
    // Each line is paired with the cause it must be logged under. Type names are compared exactly:
    // a difference in case has a cause of its own, while a trailing space, as in "quit ", makes
    // the type unknown. Every line with any text except the over-long one's padding also carries
    // "zq", the marker that must not reach the log.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {"{broken zq", "bad-json"},
        {R"(["zq"])", "not-an-object"},
        {R"("zq")", "not-an-object"},
        {R"({"type":"Quit","zq":1})", "wrong-case-type"},
        {R"({"type":"STATUS","zq":1})", "wrong-case-type"},
        {R"({"type":"zq"})", "unknown-type"},
        {R"({"type":"quit "})", "unknown-type"},
        {R"({"type":"paste","requestId":5,"zq":1})", "request-id-not-a-string"},
        {"\xEF\xBB\xBF{\"type\":\"quit\",\"zq\":1}", "byte-order-mark"},
        {R"({"zq":1})", "no-type"},
        {R"({"type":7,"zq":1})", "type-not-a-string"},
        {R"({"type":"disarm","bundle":{"id":"zq","files":5,"text":""}})", "bad-bundle"},
        {R"({"type":"paste","bundle":{"id":"zq","files":[],"text":""}})", "paste-without-request-id"},
        {over, "over-long"},
    };
    for (const auto& [line, cause] : cases) h.send(line);
    // Stands for a line whose bytes were thrown away while reading, so only its length is passed.
    // It still takes a number, 16 after the 15 cases above, and its length is 12,000,000 + 5.
    h.bridge.skipOverlong(maxLineBytes + 5);
    EXPECT_TRUE(h.take().empty()) << "dropped without a reply";
    EXPECT_FALSE(h.exited) << "neither the quit with a mark before it nor the over-long one counts";

    const std::string logged = log.text();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string expected = "input: line " + std::to_string(i + 1) + " (" +
                                     std::to_string(cases[i].first.size()) + " bytes) dropped: " + cases[i].second + "\n";
        // Expecting exactly one match also rules out a drop that is logged twice. The log is cut
        // to 4000 characters to keep a failure readable.
        EXPECT_EQ(occurrences(logged, expected), 1u) << expected << "in\n" << logged.substr(0, 4000);
    }
    EXPECT_EQ(occurrences(logged, "input: line 16 (12000005 bytes) dropped: over-long\n"), 1u);
    EXPECT_EQ(logged.find("zq"), std::string::npos) << "content reached the log:\n" << logged.substr(0, 4000);
    // A dropped line is reported at info and no higher, so a host that logs only warnings sees
    // none of this.
    for (const auto& line : log.lines()) EXPECT_NE(line.find(" info: "), std::string::npos) << line;
}

TEST_F(Bridge, AnIgnoredArmIsLoggedWithItsReasonAndNotItsPaths) {
    testing_support::LogCapture log("info");
    h.bridge.start();
    h.send(R"({"type":"arm","bundle":)" + validBundle + "}");
    h.send(R"({"type":"arm","bundle":)" + missingBundle + "}");
    h.send(R"({"type":"arm","bundle":{"id":"b2","files":[")" + files.write("fake.png", "text") + R"("],"text":""}})");
    h.send(R"({"type":"arm"})");
    const std::string logged = log.text();
    EXPECT_EQ(occurrences(logged, "input: line 2: arm ignored, the armed bundle stays: file-missing\n"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, "input: line 3: arm ignored, the armed bundle stays: not-png\n"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, "input: line 4: arm ignored, the armed bundle stays: no-bundle\n"), 1u) << logged;
    EXPECT_EQ(occurrences(logged, "arm ignored"), 3u) << "the valid arm is not a drop";
    // Every file in this test lies in this directory, so one search covers the paths of the valid,
    // missing and fake pictures.
    EXPECT_EQ(logged.find(files.dir().string()), std::string::npos) << logged;
}

TEST_F(Bridge, TheWatchedShortcutIsLoggedOncePerArmAndOnceWhenItStops) {
    // Needs the debug level, the lowest one, for the messages about the shortcut to appear.
    testing_support::LogCapture log("debug");
    h.bridge.start();
    h.take();
    PasteboardItem marker;
    marker.setString(markerType, "b1");
    h.desktop.otherApplicationWrites({marker});
    h.send(pasteLine("r", validBundle));  // arms, turns busy, and idle again at its outcome
    // Longer than the roughly 6 s a request waits for an application to come to the front, so the
    // paste has ended and the bridge is idle again.
    h.desktop.scheduler().runFor(7s);
    ASSERT_EQ(h.take().size(), 1u) << "the paste's outcome";
    // Going busy and then idle must not repeat the message, or a host could take it for the answer
    // to a later arm.
    EXPECT_EQ(occurrences(log.text(), "the paste shortcut is watched"), 1u) << log.text();
    // The same bundle again, so nothing about the watch changes, yet the message must be repeated.
    h.send(R"({"type":"arm","bundle":)" + validBundle + "}");  // a host waits for this line after each arm
    EXPECT_EQ(occurrences(log.text(), "the paste shortcut is watched"), 2u) << log.text();
    h.send(R"({"type":"disarm"})");
    const std::string logged = log.text();
    // Still 2, so the disarm adds only its own message and not another about watching.
    EXPECT_EQ(occurrences(logged, "the paste shortcut is watched"), 2u) << logged;
    EXPECT_EQ(occurrences(logged, "the paste shortcut is not needed"), 1u) << logged;
}

}  // namespace
}  // namespace pb

namespace pb {
namespace {

// The desktop refuses a tap and the bridge tries again every 2 s: the log says why once,
// and again only when the cause changes, not on every try.
TEST(RefusedTap, ItsCauseIsLoggedOnceAtWarnAndAgainOnlyWhenItChanges) {
    testing_support::LogCapture log("warn");
    sim::SimDesktop desktop;
    headless::HeadlessEventTaps noKeyboard;
    // The accessibility is simulated and working, so the refused keyboard is the only fault.
    noKeyboard.why = StatusReason::shortcutTaken;
    const Platform simulated = desktop.platform();
    const Platform platform{simulated.accessibility, simulated.pasteboard, simulated.workspace, noKeyboard,
                            simulated.scheduler};
    // Output and exit are ignored, because only the log is under test.
    PasteBridge bridge(platform, [](std::string_view) {}, [] {});
    bridge.start();
    // Long enough for several tries at 2 s apart, all refused for the same cause.
    desktop.scheduler().runFor(std::chrono::seconds(7));
    // Takes effect in the running bridge because the platform refers to this object. The next try
    // then meets a new cause, and the tries after it meet the same one again.
    noKeyboard.why = StatusReason::inputMethodBusy;
    desktop.scheduler().runFor(std::chrono::seconds(7));
    const auto count = [&](const std::string& part) {
        std::size_t n = 0;
        // Adds 1 for each line that contains the text, since the comparison is evaluated before
        // the addition.
        for (const auto& line : log.lines()) n += line.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("warn: keyboard: the desktop refused a tap (shortcut-taken)"), 1u) << log.text();
    EXPECT_EQ(count("warn: keyboard: the desktop refused a tap (input-method-busy)"), 1u) << log.text();
}

}  // namespace
}  // namespace pb
