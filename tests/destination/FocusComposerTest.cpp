// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "destination/FocusComposer.h"
#include "destination/PasteApplication.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimDesktop.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using sim::addChild;
using sim::node;
using sim::Node;
using sim::SimAccessibility;

// Any number would do, as long as launch, setFocus and the search use the same one.
constexpr ProcessId codex = 20;

// Passes every request on to the simulated desktop and notes which elements
// had any attribute read, so a test can tell which ones the search visited.
class Recorder : public Accessibility {
public:
    // Holds a reference, so the wrapped object has to outlive the recorder.
    explicit Recorder(Accessibility& inner) : inner_(inner) {}
    bool isProcessTrusted() override { return inner_.isProcessTrusted(); }
    Element applicationElement(ProcessId pid) override { return inner_.applicationElement(pid); }
    void setMessagingTimeout(const Element& application, float seconds) override {
        inner_.setMessagingTimeout(application, seconds);
    }
    std::optional<AXValue> copyAttributeValue(const Element& element, std::string_view attribute) override {
        // Goes by the node behind the handle, so two handles to one element count once. The
        // application element is recorded too, which the size checks below allow for.
        touched.insert(SimAccessibility::nodeOf(element).get());
        return inner_.copyAttributeValue(element, attribute);
    }
    bool setAttributeValue(const Element& element, std::string_view attribute, bool value) override {
        return inner_.setAttributeValue(element, attribute, value);
    }
    std::optional<bool> isAttributeSettable(const Element& element, std::string_view attribute) override {
        return inner_.isAttributeSettable(element, attribute);
    }
    // True once an attribute of the element itself was read; being listed among the children of
    // another is not enough.
    bool visited(const Node& n) const { return touched.contains(n.get()); }

    // The pointers serve for identity and for counting and are not followed. Cleared by run().
    std::set<const sim::SimNode*> touched;

private:
    Accessibility& inner_;
};

// Makes AXFocused settable, without which the search does not take an element as a candidate.
// Returns the node so that calls can be nested in addChild.
Node focusable(Node n) {
    n->settable.insert("AXFocused");
    return n;
}

// A simulated Codex application with one window. The members are built in the order they are
// declared, and platform and recorder each need the one before.
struct FocusComposer : testing::Test {
    sim::SimDesktop desktop;
    Platform platform = desktop.platform();
    Recorder recorder{platform.accessibility};
    Node window = node("AXWindow");
    Node elsewhere;  // where focus starts

    // Focus starts on a button, so a refused search can be told from one that moved focus.
    void SetUp() override {
        desktop.launch(codex, std::string(codexBundleID));
        elsewhere = addChild(window, node("AXButton"));
        desktop.setFocus(codex, window, elsewhere);
    }

    // Clears the record and the read counter first, so that checks after a run concern that run
    // alone. It does not put focus back; a test that runs twice does that itself where it matters.
    bool run() {
        recorder.touched.clear();
        desktop.resetAttributeReads();
        return focusComposer(recorder, desktop.scheduler(), codex);
    }
    // Asks the simulation directly, past the recorder, so that checking focus adds no visited
    // element.
    Node focused() { return desktop.application(codex)->focused; }
    // Plain groups are neither candidates nor leaf roles, so they just make the search longer.
    void fill(const Node& parent, int count) {
        for (int i = 0; i < count; ++i) addChild(parent, node("AXGroup"));
    }
};

// The plain text area comes first and scores 10, which does not stop the search. The known
// identifier scores 30 and does, so the group after it and its 100 children are not read.
TEST_F(FocusComposer, StrongCandidateEndsTheSearchEarly) {
    Node weak = addChild(window, focusable(node("AXTextArea")));
    Node composer = addChild(window, focusable(node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}})));
    Node later = addChild(window, node("AXGroup"));
    fill(later, 100);

    EXPECT_TRUE(run());
    EXPECT_EQ(focused(), composer);
    EXPECT_TRUE(recorder.visited(weak));
    EXPECT_FALSE(recorder.visited(later));
    EXPECT_EQ(desktop.messagingTimeouts(), std::vector<float>{0.3f});
}

// Two plain text areas score the same, and neither the order nor the depth breaks the tie. Typing
// into the wrong field would be worse than not pasting.
TEST_F(FocusComposer, TieRefusesAndLeavesFocusAlone) {
    addChild(window, focusable(node("AXTextArea")));
    addChild(addChild(window, node("AXGroup")), focusable(node("AXTextArea")));
    EXPECT_FALSE(run());
    EXPECT_EQ(focused(), elsewhere);
}

// The text area is listed first, so a search that took the first candidate would choose it. The
// class has to win although the editor lies deeper.
TEST_F(FocusComposer, ProseMirrorGroupBeatsAPlainTextAreaInAnExhaustiveSearch) {
    addChild(window, focusable(node("AXTextArea")));
    Node editor = addChild(addChild(window, node("AXScrollArea")), focusable(node("AXGroup")));
    editor->attributes["AXDOMClassList"] = sim::textList({"ProseMirror"});
    fill(window, 50);
    EXPECT_TRUE(run());
    EXPECT_EQ(focused(), editor);
}

// Both elements are focusable text areas and differ only in the listed attributes. An empty
// AXDOMIdentifier still takes precedence over AXIdentifier: the second area then counts as plain,
// ties with the first, and nobody wins. A refused area drops out, which leaves the other as the
// single candidate.
TEST_F(FocusComposer, DecidesByTheScoreOfEachCandidate) {
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> first;
        std::vector<std::pair<std::string, std::string>> second;
        int winner;  // 0 none, 1 or 2
    } rows[] = {
        {"strong beats weak", {}, {{"AXDOMIdentifier", "prompt-textarea"}}, 2},
        {"two strong: the first ends the search", {{"AXDOMIdentifier", "chat-input"}}, {{"AXIdentifier", "codex-composer"}}, 1},
        {"empty DOM identifier hides the accessibility one",
         {},
         {{"AXDOMIdentifier", ""}, {"AXIdentifier", "codex-composer"}},
         0},
        {"accessibility identifier when no DOM identifier", {}, {{"AXIdentifier", "codex-composer"}}, 2},
        {"description counts", {}, {{"AXDescription", "message-input"}}, 2},
        {"refused by its description", {{"AXDescription", "Search"}}, {}, 2},
        {"terminal and plain area", {{"AXDOMIdentifier", "xterm"}}, {}, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new window for each row, or the areas of earlier rows would compete as well.
        window = node("AXWindow");
        elsewhere = addChild(window, node("AXButton"));
        Node first = addChild(window, focusable(node("AXTextArea", row.first)));
        Node second = addChild(window, focusable(node("AXTextArea", row.second)));
        desktop.setFocus(codex, window, elsewhere);
        EXPECT_EQ(run(), row.winner != 0);
        EXPECT_EQ(focused(), row.winner == 1 ? first : row.winner == 2 ? second : elsewhere);
    }
}

// Both outer elements carry identifiers that would win if they counted: one cannot take focus, the
// other is disabled. The search must still go below them, as the one usable area sits inside the
// first.
TEST_F(FocusComposer, UnfocusableOrDisabledElementsAreNoCandidatesButAreSearched) {
    Node locked = addChild(window, node("AXTextArea", {{"AXDOMIdentifier", "prompt-textarea"}}));
    Node disabled = addChild(window, focusable(node("AXGroup", {{"AXDOMIdentifier", "chat-input"}})));
    disabled->attributes["AXEnabled"] = AXValue{false};
    Node inner = addChild(locked, focusable(node("AXTextArea")));
    Node plain = addChild(window, node("AXGroup"));
    Node deeper = addChild(disabled, node("AXGroup"));
    EXPECT_TRUE(run()) << "the one weak candidate of an exhaustive search";
    EXPECT_EQ(focused(), inner);
    EXPECT_TRUE(recorder.visited(deeper));
    EXPECT_TRUE(recorder.visited(plain));
}

// The area inside the editor and those below the leaf roles carry stronger identifiers than the
// editor's class, so a search that reached one would end with another winner.
TEST_F(FocusComposer, ChildrenOfCandidatesAndLeafRolesAreNeverVisited) {
    Node editor = addChild(window, focusable(node("AXGroup")));
    editor->attributes["AXDOMClassList"] = sim::textList({"ProseMirror"});
    Node inside = addChild(editor, focusable(node("AXTextArea", {{"AXDOMIdentifier", "prompt-textarea"}})));
    std::vector<Node> hidden;
    for (const char* leaf : {"AXStaticText", "AXImage", "AXButton", "AXLink", "AXCheckBox", "AXMenuItem"})
        hidden.push_back(
            addChild(addChild(window, node(leaf)), focusable(node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}}))));

    EXPECT_TRUE(run());
    EXPECT_EQ(focused(), editor);
    EXPECT_FALSE(recorder.visited(inside));
    for (const auto& n : hidden) EXPECT_FALSE(recorder.visited(n));
}

// A weak candidate wins only when the rest of the window is known to hold nothing equal or better,
// so a search cut short has to refuse it.
TEST_F(FocusComposer, WeakCandidateOfAnUnfinishedSearchRefuses) {
    Node area = addChild(window, focusable(node("AXTextArea")));
    fill(window, 200);
    // The same tree succeeds without latency, so the later refusal comes from the deadline and not
    // from the tree.
    ASSERT_TRUE(run()) << "found by the exhaustive search";
    // The first run moved focus to the area; put it back so that the refusal can be seen.
    desktop.setFocus(codex, window, elsewhere);

    // 0.1 s per request, within the time-out: the 2.5 s deadline cuts the search.
    desktop.setAccessibilityLatency(100ms);
    const auto start = desktop.scheduler().now();
    EXPECT_FALSE(run());
    EXPECT_EQ(focused(), elsewhere);
    EXPECT_TRUE(recorder.visited(area));
    // At 0.1 s per request about 25 requests fit into 2.5 s, far too few for the more than 200
    // elements.
    EXPECT_LT(recorder.touched.size(), 100u);
    const auto spent = desktop.scheduler().now() - start;
    EXPECT_GE(spent, 2500ms);
    // Leaves one second beyond the deadline for requests already begun and the closing steps.
    EXPECT_LT(spent, 3500ms);
}

// A strong candidate needs no proof that the rest holds nothing better, so it wins before the time
// or the element limit counts.
TEST_F(FocusComposer, StrongCandidateStillWinsACutSearch) {
    addChild(window, focusable(node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}})));
    Node extra = addChild(window, node("AXGroup"));
    fill(extra, 7000);
    desktop.setAccessibilityLatency(100ms);
    EXPECT_TRUE(run());
    EXPECT_LT(recorder.touched.size(), 10u);
}

// The window, button, area and 5990 groups make 5993 elements, just under the limit of 6000.
// Another 20 make 6013, and the weak candidate is no longer proven.
TEST_F(FocusComposer, WeakCandidateBeyondTheElementLimitRefuses) {
    Node area = addChild(window, focusable(node("AXTextArea")));
    fill(window, 5990);
    ASSERT_TRUE(run()) << "under 6000 elements the search finishes";
    desktop.setFocus(codex, window, elsewhere);
    fill(window, 20);
    EXPECT_FALSE(run());
    EXPECT_EQ(focused(), elsewhere);
    EXPECT_LE(recorder.touched.size(), 6001u) << "the limit and the application element";
    static_cast<void>(area);
}

// The main window stands in when no window has focus; with neither there is nothing to search.
TEST_F(FocusComposer, UsesTheMainWindowWithoutAFocusedOne) {
    Node area = addChild(window, focusable(node("AXTextArea")));
    desktop.application(codex)->focusedWindow = nullptr;
    EXPECT_TRUE(run());
    EXPECT_EQ(focused(), area);

    desktop.application(codex)->mainWindow = nullptr;
    EXPECT_FALSE(run());
}

// The element must accept the request and then report focus as a true boolean. Each step spoils
// one of these, and the last run shows that nothing else was in the way.
TEST_F(FocusComposer, FocusMustBeTakenAndReportedBack) {
    Node area = addChild(window, focusable(node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}})));
    area->refusesFocus = true;
    EXPECT_FALSE(run()) << "the request fails";

    area->refusesFocus = false;
    // An attribute set by hand hides what the simulation would report itself, until it is erased
    // again.
    area->attributes["AXFocused"] = AXValue{false};
    EXPECT_FALSE(run()) << "taken but reported false";
    area->attributes["AXFocused"] = AXValue{std::string("true")};
    EXPECT_FALSE(run()) << "reported in the wrong form";
    area->attributes.erase("AXFocused");
    EXPECT_TRUE(run());
}

// The application accepts the attribute here, so the search must have set it to true. std::get
// also fails the test if the value has another form.
TEST_F(FocusComposer, AsksForTheEnhancedInterface) {
    Node app = SimAccessibility::nodeOf(platform.accessibility.applicationElement(codex));
    app->settable.insert("AXEnhancedUserInterface");
    addChild(window, focusable(node("AXTextArea")));
    EXPECT_TRUE(run());
    ASSERT_TRUE(app->attributes.contains("AXEnhancedUserInterface"));
    EXPECT_EQ(std::get<bool>(app->attributes.at("AXEnhancedUserInterface").value), true);
}

// Each tree here is malformed or huge, and the search must end within a fixed number of reads.
TEST_F(FocusComposer, StaysBoundedWhenTheTreeLies) {
    // At most eight reads for each of 6000 elements and five more: 48005.
    constexpr std::uint64_t maxReads = 6000 * 8 + 5;
    const Element windowElement = SimAccessibility::elementFor(window);

    // A cycle: the window lists itself among its children.
    Node area = addChild(window, focusable(node("AXTextArea")));
    // Replaces the window's real list of children, which comes back once the attribute is erased.
    window->attributes["AXChildren"] =
        AXValue{std::vector<AXValue>{AXValue{windowElement}, AXValue{SimAccessibility::elementFor(area)}}};
    EXPECT_FALSE(run()) << "the cycle lists the area again and again: never one proven winner";
    EXPECT_LE(desktop.attributeReads(), maxReads);

    // An element claiming a huge number of children.
    window->attributes.erase("AXChildren");
    Node crowded = addChild(window, node("AXGroup"));
    // One handle repeated 100000 times, far above the element limit, so the search cannot finish
    // and the plain area stays unproven.
    std::vector<AXValue> many(100000, AXValue{SimAccessibility::elementFor(node("AXStaticText"))});
    crowded->attributes["AXChildren"] = AXValue{std::move(many)};
    EXPECT_FALSE(run()) << "the weak candidate is unproven";
    EXPECT_LE(desktop.attributeReads(), maxReads);

    // A very deep tree: no recursion, and the limit holds.
    window->attributes.erase("AXChildren");
    window->children.clear();
    Node deepest = window;
    // The strong candidate lies under 10000 groups, deeper than the 6000 elements the search may
    // look at, so even its score cannot help.
    for (int level = 0; level < 10000; ++level) deepest = addChild(deepest, node("AXGroup"));
    addChild(deepest, focusable(node("AXTextArea", {{"AXDOMIdentifier", "codex-composer"}})));
    EXPECT_FALSE(run());
    EXPECT_LE(desktop.attributeReads(), maxReads);

    // Children in the wrong form are no children.
    window->children.clear();
    // One entry that is no element spoils the whole list: the window beside it is not followed
    // either, which is why just two elements are touched.
    window->attributes["AXChildren"] = AXValue{std::vector<AXValue>{AXValue{std::string("child")}, AXValue{windowElement}}};
    EXPECT_FALSE(run());
    EXPECT_EQ(recorder.touched.size(), 2u) << "the application and the window";
    window->attributes["AXRole"] = AXValue{true};
    window->attributes.erase("AXChildren");
    addChild(window, area);
    EXPECT_TRUE(run()) << "a role in the wrong form hides nothing";
}

}  // namespace
}  // namespace pb
