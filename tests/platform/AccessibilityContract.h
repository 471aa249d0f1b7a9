// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "destination/AXAttribute.h"
#include "platform/Accessibility.h"
#include "platform/AccessibilityNames.h"

namespace pb {

// One application showing the contract's small tree, on some backend:
//   window "Fixture"
//     group(s) ... text field "Search" (placeholder "Search chats")
//                  text area "Ask Codex" (description "Message composer", id "codex-composer"), focused
//                  text area "Archived notes", disabled
//     button "Send"
// Groups may nest more deeply on a real toolkit.
class AccessibilityWorld {
public:
    // The fixture deletes its world through this base class, so the destructor must be virtual.
    virtual ~AccessibilityWorld() = default;
    // The fixture keeps the address of this object for the whole test, so it must live as long as
    // the world.
    virtual Accessibility& accessibility() = 0;
    virtual ProcessId pid() = 0;
};

// Every accessibility backend must pass these. A test binary instantiates the
// suite with its backends: INSTANTIATE_TEST_SUITE_P(Name, AccessibilityContract, testing::Values(...)).
struct AccessibilityBackend {
    std::string name;
    // Null when the backend is not available here.
    std::function<std::unique_ptr<AccessibilityWorld>()> make;
};

// GoogleTest prints the parameter with this in its messages; without it, it would fall back to
// dumping the object's bytes.
inline std::ostream& operator<<(std::ostream& out, const AccessibilityBackend& backend) { return out << backend.name; }

// Each test gets a world of its own, made in SetUp, so focus moved by one test is not carried to
// the next through the fixture. Tests start from the application element and reach the rest by
// reading attributes.
class AccessibilityContract : public testing::TestWithParam<AccessibilityBackend> {
protected:
    // Both the skip and a failed assertion return from here, and GoogleTest then leaves out the
    // test body, so tests can use ax and application without checking them.
    void SetUp() override {
        world = GetParam().make();
        if (!world) GTEST_SKIP() << GetParam().name << " is not available here";
        ax = &world->accessibility();
        application = ax->applicationElement(world->pid());
        ASSERT_TRUE(application);
    }

    std::optional<AXValue> read(const Element& element, std::string_view attribute) {
        return axAttribute(*ax, element, attribute);
    }
    // Read anew from the application on each call, so it follows focus as it moves; a missing
    // attribute gives a null element.
    Element focusedElement() { return axElement(read(application, ax::attribute::focusedElement)); }
    Element window() { return axElement(read(application, ax::attribute::focusedWindow)); }

    // Searches breadth first from the focused window, the window itself included, and returns the
    // first element with exactly this title. It gives up with null after 300 elements, so a huge
    // or circular tree cannot hold the test, and also when it meets a null element, as when there
    // is no window.
    Element findByTitle(std::string_view title) {
        std::deque<Element> queue{window()};
        for (int examined = 0; !queue.empty() && queue.front() && examined < 300; ++examined) {
            Element element = queue.front();
            queue.pop_front();
            if (axText(read(element, ax::attribute::title)) == title) return element;
            if (auto children = axElementList(read(element, ax::attribute::children)))
                queue.insert(queue.end(), children->begin(), children->end());
        }
        return nullptr;
    }

    // Polls every 20 ms for up to 5 seconds. The condition is tried before the clock is looked at,
    // so it is tested at least once, and once more after the last sleep.
    template <typename Condition>
    static bool eventually(Condition condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Declared first so that it is destroyed last: application is released while the backend
    // behind it still exists.
    std::unique_ptr<AccessibilityWorld> world;
    Accessibility* ax = nullptr;
    Element application;
};

TEST_P(AccessibilityContract, FindsTheFocusedWindowAndElement) {
    const Element frame = window();
    ASSERT_TRUE(frame);
    EXPECT_EQ(axText(read(frame, ax::attribute::role)), ax::role::window);
    EXPECT_EQ(axText(read(frame, ax::attribute::title)), "Fixture");
    const Element focused = focusedElement();
    ASSERT_TRUE(focused);
    EXPECT_EQ(axText(read(focused, ax::attribute::role)), ax::role::textArea);
    EXPECT_EQ(axText(read(focused, ax::attribute::title)), "Ask Codex");
    EXPECT_EQ(axText(read(focused, ax::attribute::description)), "Message composer");
    EXPECT_EQ(axText(read(focused, ax::attribute::identifier)), "codex-composer");
    EXPECT_EQ(axBoolean(read(focused, ax::attribute::focused)), true);
    EXPECT_EQ(axBoolean(read(focused, ax::attribute::enabled)), true);
}

// Two reads may return different handles for one object, so identity is asked of sameElement. The
// last check reaches the text area by walking the tree instead of by focus.
TEST_P(AccessibilityContract, HandlesOfOneObjectAreTheSameElement) {
    const Element first = focusedElement();
    const Element second = focusedElement();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(sameElement(first, second));
    EXPECT_FALSE(sameElement(first, window()));
    EXPECT_TRUE(sameElement(findByTitle("Ask Codex"), first));
}

TEST_P(AccessibilityContract, ParentsLeadUpThroughGroupsToTheWindow) {
    const Element frame = window();
    Element element = axElement(read(focusedElement(), ax::attribute::parent));
    int groups = 0;
    // Ends at the window, at a missing parent or after 10 steps; in the last two cases the check
    // for the window below fails.
    for (int step = 0; element && !sameElement(element, frame) && step < 10; ++step) {
        groups += axText(read(element, ax::attribute::role)) == ax::role::group;
        element = axElement(read(element, ax::attribute::parent));
    }
    EXPECT_TRUE(sameElement(element, frame));
    // A lower bound, since toolkits may add groups of their own. The simulated tree has three
    // between the composer and the window.
    EXPECT_GE(groups, 2);
}

TEST_P(AccessibilityContract, ReadsPlaceholdersAndEnabledStates) {
    const Element search = findByTitle("Search");
    ASSERT_TRUE(search);
    EXPECT_EQ(axText(read(search, ax::attribute::role)), ax::role::textField);
    EXPECT_EQ(axText(read(search, ax::attribute::placeholder)), "Search chats");
    const Element archived = findByTitle("Archived notes");
    ASSERT_TRUE(archived);
    EXPECT_EQ(axBoolean(read(archived, ax::attribute::enabled)), false);
    const Element send = findByTitle("Send");
    ASSERT_TRUE(send);
    EXPECT_EQ(axText(read(send, ax::attribute::role)), ax::role::button);
}

TEST_P(AccessibilityContract, MovesFocusWhereAsked) {
    const Element search = findByTitle("Search");
    ASSERT_TRUE(search);
    EXPECT_EQ(ax->isAttributeSettable(search, ax::attribute::focused), true);
    ASSERT_TRUE(ax->setAttributeValue(search, ax::attribute::focused, true));
    // A backend may accept the request before the application has acted on it, so the new focus is
    // waited for, not expected at once.
    EXPECT_TRUE(eventually([&] { return sameElement(focusedElement(), search); }));
    EXPECT_EQ(axBoolean(read(search, ax::attribute::focused)), true);
    EXPECT_FALSE(ax->setAttributeValue(search, ax::attribute::focused, false)) << "focus is only ever given";
}

// What an element lacks must come back as no value, not as an empty text or a default, so that
// callers can tell the two apart.
TEST_P(AccessibilityContract, AnswersNothingForWhatItCannotDo) {
    const Element focused = focusedElement();
    EXPECT_EQ(read(focused, "AXNoSuchAttribute"), std::nullopt);
    EXPECT_EQ(read(focused, ax::attribute::url), std::nullopt) << "not a web area";
    EXPECT_EQ(read(focused, ax::attribute::focusedWindow), std::nullopt) << "not an application";
    EXPECT_FALSE(ax->setAttributeValue(focused, ax::attribute::title, true));
    // Both "no" and "unknown" are accepted here; only a claim that the title can be set fails.
    EXPECT_NE(ax->isAttributeSettable(focused, ax::attribute::title), std::optional<bool>(true));
    // No such process: no element, or one that answers nothing.
    const Element nobody = ax->applicationElement(0x7ffffff0);
    EXPECT_EQ(axElement(axAttribute(*ax, nobody, ax::attribute::focusedWindow)), nullptr);
}

}  // namespace pb
