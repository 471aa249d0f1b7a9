// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "destination/PasteApplication.h"
#include "destination/PasteDestination.h"
#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimDesktop.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

using sim::addChild;
using sim::node;
using sim::Node;
using sim::SimAccessibility;
using sim::textList;

// The numbers are arbitrary but must differ, since focus is set and asked for by process.
constexpr ProcessId claudeApp = 10;
constexpr ProcessId chrome = 11;
constexpr ProcessId codex = 12;

// Three running applications and one unfocused window. A test builds the elements it needs, sets
// the focus and takes a snapshot; nothing has focus before that.
struct FocusedDestination : testing::Test {
    sim::SimDesktop desktop;
    Platform platform = desktop.platform();
    // Refers into platform, which must therefore be declared first.
    Accessibility& accessibility = platform.accessibility;
    Node window = node("AXWindow");

    void SetUp() override {
        desktop.launch(claudeApp, "com.anthropic.claudefordesktop");
        desktop.launch(chrome, "com.google.Chrome");
        desktop.launch(codex, std::string(codexBundleID));
    }

    // Resets the read counter, so attributeReads() afterwards gives the cost of this one snapshot.
    std::optional<PasteDestination> snapshot(ProcessId pid, PasteApplication application, bool isCodex = false) {
        desktop.resetAttributeReads();
        return focusedPasteDestination(accessibility, pid, application, isCodex);
    }

    // A page at `address` whose web area is the composer's `depth`-th ancestor.
    struct Page {
        // Hands back both ends of the chain, so a test can change the address or compare elements.
        Node webArea;
        Node composer;
    };
    // The default composer is made anew on each call, so two pages do not share a node. The
    // address may take any form, including wrong ones.
    Page page(AXValue address, int depth, Node composer = node("AXTextArea", {{"AXDescription", "Message Claude"}})) {
        Node webArea = addChild(window, node("AXWebArea"));
        webArea->attributes["AXURL"] = std::move(address);
        Node parent = webArea;
        // Adds depth - 1 groups between the two. With depth 34 there are 33 groups, and the web
        // area is the 34th ancestor.
        for (int level = 1; level < depth; ++level) parent = addChild(parent, node("AXGroup"));
        addChild(parent, composer);
        desktop.setFocus(chrome, window, composer);
        return {webArea, composer};
    }
    // An address in its own value form, as opposed to an address reported as plain text; the tests
    // use both.
    static AXValue url(std::string text) { return AXValue{AXUrl{std::move(text)}}; }
};

// A desktop application already says which assistant it is, so no web area is looked for, and the
// page and its address stay empty.
TEST_F(FocusedDestination, DesktopAssistantComposerGivesASnapshotWithoutPage) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    desktop.setFocus(claudeApp, window, composer);

    auto destination = snapshot(claudeApp, PasteApplication::desktop(Assistant::claude));
    ASSERT_TRUE(destination);
    // The cost matters because each read is a request that may run into the time-out.
    EXPECT_LE(desktop.attributeReads(), 11u);
    EXPECT_EQ(destination->pid, claudeApp);
    EXPECT_EQ(destination->application, PasteApplication::desktop(Assistant::claude));
    EXPECT_FALSE(destination->isCodex);
    EXPECT_EQ(destination->assistant, Assistant::claude);
    // Handles are compared by the element they stand for, through sameElement.
    EXPECT_TRUE(sameElement(destination->window, SimAccessibility::elementFor(window)));
    EXPECT_TRUE(sameElement(destination->focused, SimAccessibility::elementFor(composer)));
    EXPECT_FALSE(destination->webArea);
    EXPECT_EQ(destination->url, std::nullopt);
    // The outer parentheses are needed: the preprocessor does not see braces as grouping and would
    // split the macro's arguments at the commas.
    EXPECT_EQ(destination->composer, (Composer{"AXTextArea", {}, {}, {"Message Claude"}}));
    EXPECT_EQ(desktop.messagingTimeouts(), std::vector<float>{0.15f});
}

// Empty identifiers and labels are left out and the next attribute still counts, but an empty
// entry in the class list is kept as reported. This differs from the focus search, where an empty
// AXDOMIdentifier hides AXIdentifier.
TEST_F(FocusedDestination, DescribesTheFocusedElement) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDOMIdentifier", ""},
                                                         {"AXIdentifier", "prompt-textarea"},
                                                         {"AXDescription", ""},
                                                         {"AXTitle", "Message"},
                                                         {"AXPlaceholderValue", "Ask anything"}}));
    composer->attributes["AXHelp"] = AXValue{true};  // not text: absent
    composer->attributes["AXDOMClassList"] = textList({"", "ProseMirror"});
    desktop.setFocus(claudeApp, window, composer);

    auto destination = snapshot(claudeApp, PasteApplication::desktop(Assistant::chatGPT));
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->composer,
              (Composer{"AXTextArea", {"prompt-textarea"}, {"", "ProseMirror"}, {"Message", "Ask anything"}}));
}

// The farthest web area still found. Together with the next test it pins the limit from both
// sides.
TEST_F(FocusedDestination, BrowserFindsTheWebAreaWithin34Ancestors) {
    Page reached = page(url("https://claude.ai/new"), 34);
    auto destination = snapshot(chrome, PasteApplication::browser());
    ASSERT_TRUE(destination);
    EXPECT_LE(desktop.attributeReads(), 81u);
    EXPECT_EQ(destination->assistant, Assistant::claude);
    EXPECT_TRUE(sameElement(destination->webArea, SimAccessibility::elementFor(reached.webArea)));
    EXPECT_EQ(destination->url, Url::parse("https://claude.ai/new"));
    EXPECT_TRUE(sameElement(destination->focused, SimAccessibility::elementFor(reached.composer)));
}

// One level more than the walk may climb. Without a web area there is no address to judge, so the
// composer's label alone gives no snapshot, and the walk costs no more than a successful one.
TEST_F(FocusedDestination, BrowserGivesUpOnAWebAreaBeyondReach) {
    page(url("https://claude.ai/new"), 35);
    EXPECT_EQ(snapshot(chrome, PasteApplication::browser()), std::nullopt);
    EXPECT_LE(desktop.attributeReads(), 81u);
}

TEST_F(FocusedDestination, BrowserJudgesThePageAddress) {
    const struct {
        const char* what;
        // No value means that the attribute is missing altogether.
        std::optional<AXValue> address;
        std::optional<Assistant> expected;
    } rows[] = {
        {"reported address", url("https://claude.ai/new"), Assistant::claude},
        {"address as text", AXValue{std::string("https://claude.ai/chat/1")}, Assistant::claude},
        {"address as text, Gemini", AXValue{std::string("https://gemini.google.com/app")}, Assistant::gemini},
        {"upper-case host", url("https://CHATGPT.COM/c/1"), Assistant::chatGPT},
        {"untrusted host with acceptance tokens", url("https://claude.ai.example.net/new"), std::nullopt},
        {"user information", url("https://claude.ai@example.net/new"), std::nullopt},
        {"plain http", url("http://claude.ai/new"), std::nullopt},
        {"text that is no URL", AXValue{std::string("https://claude.ai/ new")}, std::nullopt},
        {"reported address that is no URL", url("https://claude.ai:x/"), std::nullopt},
        {"not an address", AXValue{true}, std::nullopt},
        {"list of addresses", AXValue{std::vector<AXValue>{url("https://claude.ai/")}}, std::nullopt},
        {"no address", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets its own window, so that the pages do not pile up in one tree.
        window = node("AXWindow");
        // Carries acceptance tokens of all three assistants: only the address decides.
        Page made = page(AXValue{}, 3, node("AXTextArea", {{"AXDOMIdentifier", "chat-input prompt-input"}}));
        // The empty value given to page() is replaced or removed here, so the last row tests a
        // missing attribute and not an empty one.
        if (row.address)
            made.webArea->attributes["AXURL"] = *row.address;
        else
            made.webArea->attributes.erase("AXURL");
        auto destination = snapshot(chrome, PasteApplication::browser());
        EXPECT_EQ(destination ? std::optional(destination->assistant) : std::nullopt, row.expected);
    }
}

// Only a boolean false rules the element out. A missing state, or the text "false", is taken as
// not reported and does no harm.
TEST_F(FocusedDestination, EnabledStateMustNotBeFalse) {
    const struct {
        const char* what;
        std::optional<AXValue> enabled;
        bool expected;
    } rows[] = {
        {"absent", std::nullopt, true},
        {"true", AXValue{true}, true},
        {"false", AXValue{false}, false},
        {"not a boolean", AXValue{std::string("false")}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Earlier composers stay in the window, which is harmless because the snapshot goes by the
        // focused element.
        Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
        if (row.enabled) composer->attributes["AXEnabled"] = *row.enabled;
        desktop.setFocus(claudeApp, window, composer);
        EXPECT_EQ(snapshot(claudeApp, PasteApplication::desktop(Assistant::claude)).has_value(), row.expected);
    }
}

// The same bare text area passes with the Codex flag and fails without it, for it carries no token
// of its own. A refusing class such as cm-content still wins over the flag.
TEST_F(FocusedDestination, CodexTakesAnyTextAreaButNothingElse) {
    Node composer = addChild(window, node("AXTextArea"));
    desktop.setFocus(codex, window, composer);
    auto destination = snapshot(codex, PasteApplication::desktop(Assistant::chatGPT), true);
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->isCodex);
    EXPECT_EQ(snapshot(codex, PasteApplication::desktop(Assistant::chatGPT), false), std::nullopt);

    composer->attributes["AXDOMClassList"] = textList({"cm-content"});
    EXPECT_EQ(snapshot(codex, PasteApplication::desktop(Assistant::chatGPT), true), std::nullopt);
}

// The checks build on each other: first no focused window, then a window without a focused
// element, then a process that was not launched.
TEST_F(FocusedDestination, NothingWithoutFocusOrAnswers) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    const auto claude = PasteApplication::desktop(Assistant::claude);
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt) << "no focused window";
    desktop.setFocus(claudeApp, window, nullptr);
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt) << "no focused element";
    EXPECT_EQ(snapshot(999, claude), std::nullopt) << "no such process";

    desktop.setFocus(claudeApp, window, composer);
    // Shows that the snapshot works before latency is added, so that the next failure can only
    // come from the time-outs.
    ASSERT_TRUE(snapshot(claudeApp, claude));
    // Longer than the 0.15 s time-out set for the application, so no request is answered in time.
    desktop.setAccessibilityLatency(200ms);
    const auto start = desktop.scheduler().now();
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt) << "every request times out";
    // Eleven reads, each given up after 150 ms, come to at most 1650 ms.
    EXPECT_LE(desktop.scheduler().now() - start, 150ms * 11);
}

// Each attribute in turn gets a value of the wrong kind and is then put right, so a failure
// belongs to that one attribute.
TEST_F(FocusedDestination, AttributesOfTheWrongFormCountAsAbsent) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    desktop.setFocus(claudeApp, window, composer);
    const auto claude = PasteApplication::desktop(Assistant::claude);
    // Attributes set on this node take the place of what the simulation derives from setFocus,
    // until they are erased.
    Node app = sim::SimAccessibility::nodeOf(accessibility.applicationElement(claudeApp));

    app->attributes["AXFocusedUIElement"] = AXValue{std::string("composer")};
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt);
    app->attributes["AXFocusedUIElement"] = AXValue{Element{}};
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt) << "a null element is no element";
    app->attributes.erase("AXFocusedUIElement");
    // A list is not an element, even when its single entry is the right window.
    app->attributes["AXFocusedWindow"] = AXValue{std::vector<AXValue>{AXValue{SimAccessibility::elementFor(window)}}};
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt);
    app->attributes.erase("AXFocusedWindow");
    // With both attributes erased the snapshot works again, so the refusals above came from them.
    ASSERT_TRUE(snapshot(claudeApp, claude));

    composer->attributes["AXRole"] = AXValue{AXOtherValue{}};
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt) << "no role is no text-entry role";
    composer->attributes["AXRole"] = AXValue{std::string("AXTextArea")};

    // A class list with one entry that is not text is no class list: the refusal goes unseen.
    composer->attributes["AXDOMClassList"] = AXValue{std::vector<AXValue>{AXValue{std::string("monaco")}, AXValue{true}}};
    auto destination = snapshot(claudeApp, claude);
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->composer.classes.empty());
    // The same class in a proper list refuses the composer, which shows that the list above was
    // dropped as a whole.
    composer->attributes["AXDOMClassList"] = textList({"monaco"});
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt);
}

// The bytes FF and FE do not occur in UTF-8. The readable words of the label still count, and the
// label is stored byte for byte so that later comparisons see what was reported.
TEST_F(FocusedDestination, UndecodableTextIsJudgedNotTrusted) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude \xff\xfe"}}));
    desktop.setFocus(claudeApp, window, composer);
    const auto claude = PasteApplication::desktop(Assistant::claude);
    auto destination = snapshot(claudeApp, claude);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->composer.labels, std::vector<std::string>{"Message Claude \xff\xfe"}) << "kept as reported";

    // A stray byte makes this a different role: roles are compared whole, and no part of one is
    // enough.
    composer->attributes["AXRole"] = AXValue{std::string("AXTextArea\xc3")};
    EXPECT_EQ(snapshot(claudeApp, claude), std::nullopt);
}

// The walk towards a web area follows parents reported by another program, so it has to end on
// loops and on endless chains alike.
TEST_F(FocusedDestination, WalkStaysBoundedWhenTheTreeLies) {
    Node composer = addChild(window, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    desktop.setFocus(chrome, window, composer);

    // Takes the place of the real parent, so the walk stays on the composer.
    composer->attributes["AXParent"] = AXValue{SimAccessibility::elementFor(composer)};
    EXPECT_EQ(snapshot(chrome, PasteApplication::browser()), std::nullopt) << "its own parent";
    EXPECT_LE(desktop.attributeReads(), 81u);

    Node group = addChild(window, node("AXGroup"));
    composer->attributes["AXParent"] = AXValue{SimAccessibility::elementFor(group)};
    // Closes the loop: composer, group, composer again. A check against the element itself would
    // not notice it.
    group->attributes["AXParent"] = AXValue{SimAccessibility::elementFor(composer)};
    EXPECT_EQ(snapshot(chrome, PasteApplication::browser()), std::nullopt) << "a two-element cycle";
    EXPECT_LE(desktop.attributeReads(), 81u);

    // Restores the real parents before the next tree is built.
    composer->attributes.erase("AXParent");
    Node deepest = window;
    // Nothing in this chain is a web area, so just the limit on the climb keeps the walk short.
    for (int level = 0; level < 10000; ++level) deepest = addChild(deepest, node("AXGroup"));
    Node buried = addChild(deepest, node("AXTextArea", {{"AXDescription", "Message Claude"}}));
    desktop.setFocus(chrome, window, buried);
    EXPECT_EQ(snapshot(chrome, PasteApplication::browser()), std::nullopt) << "a very deep tree";
    EXPECT_LE(desktop.attributeReads(), 81u);
}

// Snapshots built directly, the way a caller holds two of them.
struct DestinationMatching : testing::Test {
    // The nodes are shared by the snapshots of a test, so two of them differ only where the test
    // makes them differ.
    Node windowNode = node("AXWindow");
    Node webAreaNode = node("AXWebArea");
    Node first = node("AXTextArea");
    Node second = node("AXTextArea");

    // Asks for a handle on each call, so equal elements must be recognised by their node.
    static Element element(const Node& n) { return SimAccessibility::elementFor(n); }

    // Filled by position: process, application, Codex flag, assistant, window, focused element,
    // web area, address, composer. A change to the order of the fields has to be repeated here.
    PasteDestination destination(Node focused, Composer composer, bool withWebArea = true) const {
        return PasteDestination{chrome,
                                PasteApplication::browser(),
                                false,
                                Assistant::chatGPT,
                                element(windowNode),
                                element(focused),
                                withWebArea ? element(webAreaNode) : nullptr,
                                Url::parse("https://chatgpt.com/c/1"),
                                std::move(composer)};
    }
};

// Assistant, window, page and address have to agree first. Then the same element is enough
// whatever its description, and another element passes if it shares an identifier or a label, as
// when a page rebuilds its composer.
TEST_F(DestinationMatching, ComparesPlaceBeforeElement) {
    const Composer shared{"AXTextArea", {"prompt-textarea"}, {}, {"Ask anything"}};
    // Shares the second of its identifiers: one in common is enough, wherever it stands.
    const Composer sharedId{"AXTextArea", {"x", "prompt-textarea"}, {}, {"Message"}};
    const Composer sharedLabel{"AXTextArea", {"other-id"}, {}, {"Ask anything"}};
    // Another identifier, class and label, so there is nothing to tie it to the first composer.
    const Composer nothingShared{"AXTextArea", {"other-id"}, {"ProseMirror"}, {"Message"}};
    // Two different elements without any description do not match: having nothing to compare is
    // not agreement.
    const Composer bare{"AXTextArea", {}, {}, {}};

    auto otherAssistant = destination(first, shared);
    otherAssistant.assistant = Assistant::claude;
    auto otherUrl = destination(first, shared);
    otherUrl.url = Url::parse("https://chatgpt.com/c/2");
    auto noUrl = destination(first, shared);
    noUrl.url.reset();
    auto otherWindow = destination(first, shared);
    otherWindow.window = element(node("AXWindow"));
    // Two known web areas must be the same. If one side has none, the comparison leaves the web
    // area out.
    auto otherWebArea = destination(first, shared);
    otherWebArea.webArea = element(node("AXWebArea"));
    // Three differences at once in fields that do not take part; the result must still be a match.
    auto otherProcess = destination(first, shared);
    otherProcess.pid = 99;
    otherProcess.isCodex = true;
    otherProcess.composer.role = "AXGroup";

    const auto base = destination(first, shared);
    const struct {
        const char* what;
        PasteDestination a;
        PasteDestination b;
        bool expected;
        const char* difference;  // how the log names it, from its start
    } rows[] = {
        {"same element through other handles", base, destination(first, bare), true, nullptr},
        {"different elements sharing an identifier", destination(first, shared), destination(second, sharedId), true, nullptr},
        {"different elements sharing a label", destination(first, shared), destination(second, sharedLabel), true, nullptr},
        {"different elements sharing nothing", destination(first, shared), destination(second, nothingShared), false, "the focused composer changed"},
        {"different bare elements", destination(first, bare), destination(second, bare), false, "the focused composer changed"},
        {"web area on one side only", base, destination(first, shared, false), true, nullptr},
        {"web area on one side only, other element", destination(first, shared, false), destination(second, sharedId), true, nullptr},
        {"different web areas", base, otherWebArea, false, "the page changed"},
        {"different assistants, same element", base, otherAssistant, false, "the assistant changed"},
        {"different addresses", base, otherUrl, false, "the page address changed (https://chatgpt.com/c/1 -> https://chatgpt.com/c/2)"},
        {"absent and present address", base, noUrl, false, "the page address changed"},
        {"different windows", base, otherWindow, false, "the window changed"},
        {"pid, isCodex and role are not compared", base, otherProcess, true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.a.matches(row.b), row.expected);
        // A caller may hold the two snapshots either way round, so the order must not matter.
        EXPECT_EQ(row.b.matches(row.a), row.expected) << "symmetric";
        const auto difference = row.a.differenceFrom(row.b);
        // A reason must be given exactly when the snapshots do not match, so that the log cannot
        // contradict the decision.
        ASSERT_EQ(difference.has_value(), row.difference != nullptr);
        if (difference) {
            // With 0 as the start, rfind tests for a prefix; the message may go on with details
            // such as the two addresses.
            EXPECT_EQ(difference->rfind(row.difference, 0), 0u) << *difference;
        }
    }
}

}  // namespace
}  // namespace pb
