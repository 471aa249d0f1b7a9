// SPDX-License-Identifier: Apache-2.0
#include "destination/FocusComposer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "destination/AXAttribute.h"
#include "destination/Composer.h"
#include "platform/AccessibilityNames.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

// Finds the composer in an application's window and focuses it. The search walks the element tree
// breadth-first, scores text entry elements with composerScore and keeps those that can take focus
// as candidates. It ends at the first strong candidate, at the end of the tree or at a bound, and
// only then is it decided whether one candidate stands out. Focus is set last, so a refused search
// leaves it where it was.
constexpr float messagingTimeoutSeconds = 0.3f;
constexpr std::size_t maxExamined = 6000;
constexpr Scheduler::Duration searchTime = 2500ms;
constexpr int strongScore = 30;


template <std::size_t N>
bool isOneOf(std::string_view role, const std::array<std::string_view, N>& roles) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

struct Candidate {
    Element element;
    int score = 0;
};

// The DOM identifier wins whenever the element reports one, even an empty one.
std::string identifierOf(Accessibility& accessibility, const Element& element) {
    if (auto dom = axText(axAttribute(accessibility, element, ax::attribute::domIdentifier))) return *dom;
    return axText(axAttribute(accessibility, element, ax::attribute::identifier)).value_or("");
}

int scoreOf(Accessibility& accessibility, const Element& element, const std::string& role) {
    const auto classes =
        axTextList(axAttribute(accessibility, element, ax::attribute::domClassList)).value_or(std::vector<std::string>{});
    const std::string identifier = identifierOf(accessibility, element);
    const std::string description = axText(axAttribute(accessibility, element, ax::attribute::description)).value_or("");
    return composerScore(role, classes, identifier, description);
}

// The two tests treat a missing answer differently: focus must be reported as settable, but only a
// reported false for enabled rules the element out.
bool canTakeFocus(Accessibility& accessibility, const Element& element) {
    if (accessibility.isAttributeSettable(element, ax::attribute::focused) != true) return false;
    return axBoolean(axAttribute(accessibility, element, ax::attribute::enabled)) != false;
}

}  // namespace

bool focusComposer(Accessibility& accessibility, const Scheduler& clock, ProcessId pid) {
    const Element app = accessibility.applicationElement(pid);
    if (!app) return false;
    accessibility.setMessagingTimeout(app, messagingTimeoutSeconds);
    // Applications built on web views expose their whole tree only with this set.
    accessibility.setAttributeValue(app, ax::attribute::enhancedUserInterface, true);

    Element window = axElement(axAttribute(accessibility, app, ax::attribute::focusedWindow));
    // The main window stands in when no window is reported as focused.
    if (!window) window = axElement(axAttribute(accessibility, app, ax::attribute::mainWindow));
    if (!window) return false;

    // Breadth-first by a moving index. Elements beyond the examination bound are
    // never visited, so they are only counted, which keeps a lying tree from
    // filling memory.
    std::vector<Element> queue{std::move(window)};
    // Needed because the index alone can mislead: with 6000 elements queued and all visited, index
    // equals the queue's size even if further children were dropped.
    bool queueCut = false;
    std::size_t index = 0;
    std::vector<Candidate> candidates;
    const auto deadline = clock.now() + searchTime;

    while (index < queue.size() && index < maxExamined && clock.now() < deadline) {
        // A copy, not a reference: pushing children below may reallocate the queue while this
        // element is still in use.
        const Element element = queue[index++];
        const std::string role = axText(axAttribute(accessibility, element, ax::attribute::role)).value_or("");
        if (isOneOf(role, ax::role::textEntry)) {
            const int score = scoreOf(accessibility, element, role);
            if (score > 0 && canTakeFocus(accessibility, element)) {
                candidates.push_back({element, score});
                // No score is higher than 30, so looking further could not find a better one. It
                // also means that a strong candidate is never tied.
                if (score >= strongScore) break;
                // The inside of a candidate is not searched. A text entry element that scored 0 or
                // cannot take focus goes on below, where its children may still be queued.
                continue;
            }
        }
        if (isOneOf(role, ax::role::leaf)) continue;
        if (auto children = axElementList(axAttribute(accessibility, element, ax::attribute::children))) {
            for (auto& child : *children) {
                if (queue.size() >= maxExamined) {
                    queueCut = true;
                    break;
                }
                queue.push_back(std::move(child));
            }
        }
    }
    if (candidates.empty()) return false;

    // True only when each queued element was visited and no child was dropped, so that no better
    // candidate can be waiting unseen.
    const bool exhaustive = index == queue.size() && !queueCut;
    const int best = std::max_element(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
                         return a.score < b.score;
                     })->score;
    const auto atBest = std::count_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.score == best; });
    // Two candidates at 10 are a tie and refused. One at 20 beside several at 10 wins after a full
    // search, but is refused if time ran out, since a stronger one may lie in the rest.
    if (atBest != 1 || (best < strongScore && !exhaustive)) return false;

    const Element& winner =
        std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) { return c.score == best; })->element;
    if (!accessibility.setAttributeValue(winner, ax::attribute::focused, true)) return false;
    // An accepted request does not prove that focus moved, so the element is asked again.
    return axBoolean(axAttribute(accessibility, winner, ax::attribute::focused)) == true;
}

}  // namespace pb
