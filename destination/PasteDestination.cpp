// SPDX-License-Identifier: Apache-2.0
#include "destination/PasteDestination.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "destination/AXAttribute.h"
#include "destination/WebAssistant.h"
#include "platform/AccessibilityNames.h"
#include "platform/Log.h"

namespace pb {
namespace {

// Takes a snapshot of the focused composer and compares two such snapshots.
// focusedPasteDestination reads the focused window and element, settles the assistant from the
// application or from the address of the enclosing page, and gives a result only if the element
// passes Composer::matches for that assistant. differenceFrom then tells whether a later snapshot
// still means the same place, allowing for a composer element that was replaced in between.
constexpr float messagingTimeoutSeconds = 0.15f;
// The focused element and at most 34 of its ancestors.
constexpr int maxWebAreaWalk = 35;

// Entries are compared exactly, and two empty lists share nothing.
bool shareEntry(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& entry) { return std::find(b.begin(), b.end(), entry) != b.end(); });
}

// Empty texts are dropped so that two unrelated elements with blank labels do not seem to share
// one. The order of the attributes is kept.
std::vector<std::string> nonEmptyTexts(Accessibility& accessibility, const Element& element,
                                       std::initializer_list<std::string_view> attributes) {
    std::vector<std::string> texts;
    for (std::string_view attribute : attributes)
        if (auto text = axText(axAttribute(accessibility, element, attribute)); text && !text->empty())
            texts.push_back(std::move(*text));
    return texts;
}

Composer describe(Accessibility& accessibility, const Element& element) {
    Composer composer;
    composer.role = axText(axAttribute(accessibility, element, ax::attribute::role)).value_or("");
    composer.identifiers = nonEmptyTexts(accessibility, element, {ax::attribute::domIdentifier, ax::attribute::identifier});
    composer.labels = nonEmptyTexts(accessibility, element, {ax::attribute::description, ax::attribute::title, ax::attribute::help, ax::attribute::placeholder});
    composer.classes = axTextList(axAttribute(accessibility, element, ax::attribute::domClassList)).value_or(std::vector<std::string>{});
    return composer;
}

struct WebPage {
    Element webArea;
    std::optional<Url> url;
};

// The nearest enclosing web area within reach, and its address.
WebPage enclosingWebPage(Accessibility& accessibility, Element element) {
    // The count starts at 1 for the focused element itself, so the bound covers it as well as its
    // ancestors.
    for (int examined = 1; element && examined <= maxWebAreaWalk; ++examined) {
        // The walk ends at the first web area even if that one reports no usable address; an outer
        // page is not consulted instead.
        if (axText(axAttribute(accessibility, element, ax::attribute::role)) == ax::role::webArea)
            return WebPage{element, axAddress(axAttribute(accessibility, element, ax::attribute::url))};
        // The last element in reach has no use for its parent.
        if (examined == maxWebAreaWalk) break;
        element = axElement(axAttribute(accessibility, element, ax::attribute::parent));
    }
    return {};
}

}  // namespace

// Checks run from the broadest trait to the narrowest and the first difference is the one
// reported. The composer's role and classes play no part.
std::optional<std::string> PasteDestination::differenceFrom(const PasteDestination& other) const {
    const auto changed = [](const char* what, const std::string& before, const std::string& after) {
        return std::string(what) + " changed (" + before + " -> " + after + ")";
    };
    const auto name = [](const Element& element) { return element ? element->describe() : std::string("none"); };
    const auto address = [](const std::optional<Url>& url) { return url ? url->text() : std::string("none"); };
    if (assistant != other.assistant)
        return changed("the assistant", std::to_string(static_cast<int>(assistant)),
                       std::to_string(static_cast<int>(other.assistant)));
    // Two absent addresses are equal, which lets desktop applications pass this check.
    if (url != other.url) return changed("the page address", address(url), address(other.url));
    if (!sameElement(window, other.window)) return changed("the window", name(window), name(other.window));
    if (webArea && other.webArea && !sameElement(webArea, other.webArea))
        return changed("the page", name(webArea), name(other.webArea));
    if (sameElement(focused, other.focused)) return std::nullopt;
    // A page may rebuild its composer as a new element. One common identifier or label is enough
    // to recognise it: two elements that both report "prompt-textarea" match even when their
    // labels differ.
    if (shareEntry(composer.identifiers, other.composer.identifiers) ||
        shareEntry(composer.labels, other.composer.labels))
        return std::nullopt;
    return changed("the focused composer", name(focused), name(other.focused)) + ", sharing no identifier or label";
}

std::optional<PasteDestination> focusedPasteDestination(Accessibility& accessibility, ProcessId pid,
                                                        PasteApplication application, bool isCodex) {
    // Logs the reason and returns nullopt, so each refusal below is a single return statement.
    const auto nothing = [pid](const char* why) {
        log::debug("destination: none in process %d: %s", static_cast<int>(pid), why);
        return std::nullopt;
    };
    const Element app = accessibility.applicationElement(pid);
    if (!app) return nothing("no application element");
    accessibility.setMessagingTimeout(app, messagingTimeoutSeconds);

    Element window = axElement(axAttribute(accessibility, app, ax::attribute::focusedWindow));
    if (!window) return nothing("no focused window");
    Element focused = axElement(axAttribute(accessibility, app, ax::attribute::focusedElement));
    if (!focused) return nothing("no focused element");
    Composer composer = describe(accessibility, focused);

    Assistant assistant{};
    WebPage page;
    // For a desktop application page stays empty, which leaves the web area null and the address
    // absent in the result.
    if (auto desktopAssistant = application.desktopAssistant()) {
        assistant = *desktopAssistant;
    } else {
        page = enclosingWebPage(accessibility, focused);
        if (!page.url) return nothing("the focused element is in no page with an address");
        auto webAssistantOfPage = webAssistant(*page.url);
        if (!webAssistantOfPage) return nothing("the page is no assistant's");
        assistant = *webAssistantOfPage;
    }

    // This has to wait until the assistant is known, because the accepted words depend on it.
    if (!composer.matches(assistant, isCodex)) return nothing("the focused element is not the assistant's composer");
    // Only a reported false refuses; a composer that does not report this attribute is accepted.
    if (axBoolean(axAttribute(accessibility, focused, ax::attribute::enabled)) == false)
        return nothing("the composer is disabled");

    // The values are matched to the fields by position, so they must stay in the order in which
    // PasteDestination declares them.
    return PasteDestination{pid,
                            application,
                            isCodex,
                            assistant,
                            std::move(window),
                            std::move(focused),
                            std::move(page.webArea),
                            std::move(page.url),
                            std::move(composer)};
}

}  // namespace pb
