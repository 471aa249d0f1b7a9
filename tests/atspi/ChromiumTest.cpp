// SPDX-License-Identifier: Apache-2.0
// The AT-SPI backend against Chromium showing the assistants' pages, served
// from loopback under their real addresses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "destination/AXAttribute.h"
#include "destination/PasteDestination.h"
#include "platform/AccessibilityNames.h"
#include "tests/atspi/ChromiumSession.h"
#include "tests/atspi/CountingAccessibility.h"
#include "tests/atspi/Eventually.h"
#include "tests/atspi/TestDesktop.h"

namespace pb::atspi::test {
namespace {

using namespace std::chrono_literals;
namespace name = ax::attribute;
using Texts = std::vector<std::string>;

// Steers one shared Chromium from page to page and checks which focused elements count as an
// assistant's composer. Each test navigates first, then polls the accessibility tree until the new
// page or focus shows, and only then judges the look-up, because navigation returns before the
// page has loaded. The negative tests depend most on that wait: without it, a missing destination
// could just mean that the page was not there yet. Look-ups go through this function, which asks
// for a browser rather than a desktop application.
std::optional<PasteDestination> lookUp(Accessibility& accessibility, pid_t pid) {
    return focusedPasteDestination(accessibility, pid, PasteApplication::browser(), false);
}

class ChromiumTest : public ::testing::Test {
protected:
    // One browser serves the whole suite, so a test must not rely on the page an earlier one left.
    // Without a desktop nothing is started and `session` stays null.
    static void SetUpTestSuite() {
        if (!desktopAccessibility()) return;
        // Not an address a test navigates to: a look-up must never find the page before a reload.
        session = ChromiumSession::start("https://claude.ai/start", failure).release();
    }
    static void TearDownTestSuite() {
        delete session;
        // Cleared so that a repeated run of the suite in the same process does not see the deleted
        // session.
        session = nullptr;
    }
    void SetUp() override {
        // Comes before the session check: without a desktop no session was ever started, and
        // `failure` would have no reason to show.
        PB_REQUIRE_DESKTOP(desktop);
        accessibility = desktop;
        ASSERT_TRUE(session) << failure;
    }

    // Waits until the focused element's title is `title`.
    bool focusedTitleBecomes(const std::string& title) {
        return eventually(
            [&] {
                // Asked afresh on each poll, since the focused element changes as pages load. A
                // title that cannot be read compares unequal and the wait goes on.
                const Element application = accessibility->applicationElement(session->pid());
                const Element focused = axElement(axAttribute(*accessibility, application, name::focusedElement));
                return axText(axAttribute(*accessibility, focused, name::title)) == title;
            },
            60s);
    }

    // The address of the page holding the focused element.
    std::optional<std::string> focusedPageAddress() {
        const Element application = accessibility->applicationElement(session->pid());
        Element element = axElement(axAttribute(*accessibility, application, name::focusedElement));
        // Climbs from the focused element to the nearest web area, at most 35 elements, so a very
        // deep or circular chain of parents still ends. Nothing comes back when no web area is
        // met, which is how the address bar is told from a page.
        for (int step = 0; element && step < 35; ++step) {
            if (axText(axAttribute(*accessibility, element, name::role)) == ax::role::webArea) {
                if (auto url = axAddress(axAttribute(*accessibility, element, name::url))) return url->text();
                return std::nullopt;
            }
            element = axElement(axAttribute(*accessibility, element, name::parent));
        }
        return std::nullopt;
    }

    static inline ChromiumSession* session = nullptr;
    static inline std::string failure;
    AtspiAccessibility* accessibility = nullptr;
};

TEST_F(ChromiumTest, SnapshotsEachAssistantsComposerWithinTheBrowserReadBudget) {
    const struct {
        std::string address;  // as typed, and as the browser reports it
        Assistant assistant;
        Texts identifiers;
        Texts classes;
        std::string label;
    } rows[] = {
        {"https://claude.ai/new", Assistant::claude, {}, {"tiptap", "ProseMirror"}, "Write your prompt to Claude"},
        // Brackets stay unescaped in a query: the address is taken as reported.
        {"https://chatgpt.com/?q=[a]", Assistant::chatGPT, {"prompt-textarea"}, {}, "Ask anything"},
        {"https://gemini.google.com/app", Assistant::gemini, {}, {"ql-editor", "textarea", "new-input-ui"},
         "Enter a prompt for Gemini"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.address);
        ASSERT_TRUE(session->navigate(row.address));
        std::optional<PasteDestination> destination;
        ASSERT_TRUE(eventually(
            [&] {
                destination = lookUp(*accessibility, session->pid());
                return destination && destination->url && destination->url->text() == row.address;
            },
            60s));
        // Polling made an unknown number of reads, so the budget is measured on one further
        // look-up through a fresh counter.
        CountingAccessibility counting(*accessibility);
        destination = lookUp(counting, session->pid());
        ASSERT_TRUE(destination);
        EXPECT_LE(counting.reads.load(), 81);
        EXPECT_EQ(destination->assistant, row.assistant);
        EXPECT_EQ(destination->composer.role, ax::role::textArea);
        EXPECT_EQ(destination->composer.identifiers, row.identifiers);
        EXPECT_EQ(destination->composer.classes, row.classes);
        // Only membership is asked of the labels, while identifiers and classes must match exactly
        // and in order.
        EXPECT_NE(std::find(destination->composer.labels.begin(), destination->composer.labels.end(), row.label),
                  destination->composer.labels.end())
            << ::testing::PrintToString(destination->composer.labels);
        ASSERT_TRUE(destination->webArea);
        EXPECT_EQ(axText(axAttribute(*accessibility, destination->webArea, name::role)), ax::role::webArea);
        EXPECT_EQ(axText(axAttribute(*accessibility, destination->window, name::role)), ax::role::window);
        EXPECT_EQ(axBoolean(axAttribute(*accessibility, destination->focused, name::focused)), true);
    }
}

TEST_F(ChromiumTest, TheSearchFieldAndTheAddressBarAreNoComposers) {
    ASSERT_TRUE(session->navigate("https://claude.ai/new?focus=chat-search"));
    // Proves that the page is up with its search field focused, so the empty look-up below is
    // about the field and not about a page still loading.
    ASSERT_TRUE(focusedTitleBecomes("Search chats"));
    EXPECT_FALSE(lookUp(*accessibility, session->pid()));

    ASSERT_TRUE(session->navigate("https://claude.ai/new"));
    ASSERT_TRUE(focusedTitleBecomes("Write your prompt to Claude"));
    ASSERT_TRUE(session->focusAddressBar());
    // The page keeps its focused composer while the address bar, outside every page, has the keyboard.
    ASSERT_TRUE(eventually(
        [&] {
            const Element application = accessibility->applicationElement(session->pid());
            const Element focused = axElement(axAttribute(*accessibility, application, name::focusedElement));
            // Both halves are needed: a search field inside a page can be a text field too, and
            // only the missing page address shows that the focus has left the page.
            return focused && axText(axAttribute(*accessibility, focused, name::role)) == ax::role::textField &&
                   !focusedPageAddress();
        },
        10s));
    EXPECT_FALSE(lookUp(*accessibility, session->pid()));
}

TEST_F(ChromiumTest, APageOnAnotherOriginGivesNoDestination) {
    ASSERT_TRUE(session->navigate("https://example.net/new"));
    // The same composer, focused, on a host that is not Claude's.
    ASSERT_TRUE(eventually([&] { return focusedPageAddress() == "https://example.net/new"; }, 60s));
    // The composer has the title it has on Claude's own page, which leaves the host as the reason
    // for refusing it.
    ASSERT_TRUE(focusedTitleBecomes("Write your prompt to Claude"));
    EXPECT_FALSE(lookUp(*accessibility, session->pid()));
}

}  // namespace
}  // namespace pb::atspi::test
