// SPDX-License-Identifier: Apache-2.0
#include "tests/platform/AccessibilityContract.h"

#include "platform/sim/SimAccessibility.h"
#include "platform/sim/SimDesktop.h"

namespace pb {
namespace {

// Runs the shared contract against the simulated desktop. The constructor launches one process,
// builds the contract's tree from nodes and focuses the composer; the suite then sees it only
// through accessibility() and pid(). The text area sits three groups deep, so the walk up to the
// window has something to pass through.
class SimWorld : public AccessibilityWorld {
public:
    SimWorld() : accessibility_(desktop_) {
        using sim::addChild;
        using sim::node;
        desktop_.launch(pid_, "org.example.fixture");
        sim::Node window = node("AXWindow", {{"AXTitle", "Fixture"}});
        sim::Node outer = addChild(window, node("AXGroup"));
        sim::Node search = addChild(outer, node("AXTextField", {{"AXTitle", "Search"},
                                                                 {"AXPlaceholderValue", "Search chats"}}));
        sim::Node frame = addChild(outer, node("AXGroup", {{"AXTitle", "Conversation"}}));
        sim::Node column = addChild(frame, node("AXGroup"));
        sim::Node composer = addChild(column, node("AXTextArea", {{"AXTitle", "Ask Codex"},
                                                                   {"AXDescription", "Message composer"},
                                                                   {"AXIdentifier", "codex-composer"}}));
        sim::Node archived = addChild(column, node("AXTextArea", {{"AXTitle", "Archived notes"}}));
        addChild(window, node("AXButton", {{"AXTitle", "Send"}}));
        // The contract asks whether focus can be set before it moves it to the search field, and
        // this entry is what marks a node so.
        for (const auto& focusable : {search, composer, archived}) focusable->settable.insert("AXFocused");
        search->attributes["AXEnabled"] = AXValue{true};
        composer->attributes["AXEnabled"] = AXValue{true};
        archived->attributes["AXEnabled"] = AXValue{false};
        desktop_.setFocus(pid_, window, composer);
    }
    Accessibility& accessibility() override { return accessibility_; }
    ProcessId pid() override { return pid_; }

private:
    // Must stay above accessibility_, which is constructed from it: members are initialized in the
    // order they are declared.
    sim::SimDesktop desktop_;
    sim::SimAccessibility accessibility_;
    ProcessId pid_ = 4242;
};

// The factory makes a new desktop on each call, so the tests share no state.
INSTANTIATE_TEST_SUITE_P(Sim, AccessibilityContract,
                         testing::Values(AccessibilityBackend{"sim", [] { return std::make_unique<SimWorld>(); }}));

}  // namespace
}  // namespace pb
