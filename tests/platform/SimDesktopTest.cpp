// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimDesktop.h"

using namespace std::chrono_literals;

namespace pb::sim {
namespace {

// Tests the simulated desktop itself: accessibility, event taps and synthesized keys. The fixture
// starts one application, puts it in front and gives it a window with a focused composer that
// takes pastes. Tests then act through the platform interfaces or as the user, and look at the
// nodes to see what arrived. Time is virtual, so slow applications cost no real waiting.
struct Desktop : testing::Test {
    SimDesktop desktop;
    // Made from desktop, which must therefore be declared first; composer depends on window in the
    // same way.
    Platform platform = desktop.platform();
    Node window = node("AXWindow");
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));

    void SetUp() override {
        desktop.launch(10, "com.anthropic.claudefordesktop");
        desktop.setFocus(10, window, composer);
        desktop.bringToFront(10);
        composer->acceptsPastes = true;
    }

    // Gives nullopt both when the attribute cannot be read and when its value is not a string.
    std::optional<std::string> text(const Element& element, std::string_view name) {
        auto value = platform.accessibility.copyAttributeValue(element, name);
        if (!value) return std::nullopt;
        auto* s = std::get_if<std::string>(&value->value);
        return s ? std::optional(*s) : std::nullopt;
    }
    // Like text(), but for attributes that hold an element; null stands for a failed read or
    // another type.
    Element element(const Element& of, std::string_view name) {
        auto value = platform.accessibility.copyAttributeValue(of, name);
        if (!value) return nullptr;
        auto* e = std::get_if<Element>(&value->value);
        return e ? *e : nullptr;
    }
};

TEST_F(Desktop, AnswersFocusStructureAndIdentity) {
    Element app = platform.accessibility.applicationElement(10);
    Element focused = element(app, "AXFocusedUIElement");
    ASSERT_TRUE(focused);
    EXPECT_EQ(text(focused, "AXDescription"), "Message Claude");
    EXPECT_TRUE(sameElement(element(focused, "AXParent"), element(app, "AXFocusedWindow")));
    EXPECT_TRUE(sameElement(focused, element(app, "AXFocusedUIElement"))) << "two handles, one object";
    EXPECT_FALSE(sameElement(focused, element(app, "AXFocusedWindow")));
    EXPECT_EQ(text(focused, "AXTitle"), std::nullopt);
    // One read each for focused and its description, two for the parent comparison, one for the
    // second handle, one for the window and one for the title. The title counts although it gave
    // no value.
    EXPECT_EQ(desktop.attributeReads(), 7u);
}

TEST_F(Desktop, FocusMovesOnlyWhenSettable) {
    Node other = addChild(window, node("AXTextField"));
    Element app = platform.accessibility.applicationElement(10);
    Element field = SimAccessibility::elementFor(other);
    EXPECT_EQ(platform.accessibility.isAttributeSettable(field, "AXFocused"), false);
    EXPECT_FALSE(platform.accessibility.setAttributeValue(field, "AXFocused", true));
    // Changes the node behind the handle: field was made earlier and still sees the new
    // permission.
    other->settable.insert("AXFocused");
    EXPECT_TRUE(platform.accessibility.setAttributeValue(field, "AXFocused", true));
    EXPECT_TRUE(sameElement(element(app, "AXFocusedUIElement"), field));
}

TEST_F(Desktop, SlowApplicationsTimeOutOnVirtualTime) {
    Element app = platform.accessibility.applicationElement(10);
    platform.accessibility.setMessagingTimeout(app, 0.15f);
    desktop.setAccessibilityLatency(1s);
    const auto start = desktop.scheduler().now();
    // The answer would take 1 s but the limit is 0.15 s, so the read gives up and returns nothing.
    EXPECT_FALSE(element(app, "AXFocusedUIElement"));
    // The clock moves by the timeout, not by the full latency. The tolerance is there because
    // 0.15f is not exactly 0.15.
    EXPECT_NEAR(std::chrono::duration<double>(desktop.scheduler().now() - start).count(), 0.15, 1e-6);
}

TEST_F(Desktop, TheTapDecidesWhatReachesTheApplication) {
    std::vector<std::uint32_t> seen;
    bool pass = false;
    // The mask has one bit for each event type, at the position of the type's number.
    auto tap = platform.eventTaps.createTap((1u << event_type::keyDown) | (1u << event_type::keyUp),
                                            [&](std::uint32_t type, const InputEvent&) {
                                                seen.push_back(type);
                                                // pass is captured by reference, so the test can
                                                // change the tap's answer between key presses
                                                // without making a new tap.
                                                return pass;
                                            });
    ASSERT_TRUE(tap);
    auto source = tap->addToMainLoop();
    tap->enable(true);
    desktop.otherApplicationWrites({FileReference{"/tmp/a.png"}});

    desktop.pressCommandV();
    EXPECT_TRUE(composer->received.empty()) << "dropped by the tap";
    pass = true;
    desktop.pressCommandV();
    ASSERT_EQ(composer->received.size(), 1u);
    // The first index picks the paste, the second the item within it.
    EXPECT_EQ(composer->received[0][0].string(pasteboard_type::fileUrl), "file:///tmp/a.png");
    desktop.click();
    // Two presses of Command-V, each a key down and a key up, make 4, including the pair that was
    // dropped.
    EXPECT_EQ(seen.size(), 4u) << "clicks are outside the mask";

    source.reset();
    desktop.pressCommandV();
    EXPECT_EQ(seen.size(), 4u) << "without its source the tap delivers nothing";
    // With no tap in the way the third press goes straight to the composer, even though the tap
    // object still exists.
    EXPECT_EQ(composer->received.size(), 2u);
}

TEST_F(Desktop, SynthesizedKeysAreRecordedAndLandInTheFocusedComposer) {
    auto down = platform.eventTaps.createKeyboardEvent(Key::v, true);
    ASSERT_TRUE(down);
    down->flags = event_flag::command;
    platform.eventTaps.postToPid(10, *down);
    // No process 99 was launched. The event is still recorded, so two were posted but only one
    // paste arrives.
    platform.eventTaps.postToPid(99, *down);
    ASSERT_EQ(desktop.postedEvents().size(), 2u);
    // Only a key down was posted, so the paste happens on the press and does not wait for the
    // release.
    EXPECT_EQ(composer->received.size(), 1u);
    desktop.setTrusted(false);
    // Without trust createTap() gives null, so callers have to check its result.
    EXPECT_FALSE(platform.eventTaps.createTap(1024, [](std::uint32_t, const InputEvent&) { return true; }));
}

}  // namespace
}  // namespace pb::sim
