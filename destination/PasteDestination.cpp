// SPDX-License-Identifier: Apache-2.0
#include "destination/PasteDestination.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "destination/AXAttribute.h"
#include "destination/WebAssistant.h"
#include "platform/AccessibilityNames.h"

namespace pb {
namespace {

constexpr float messagingTimeoutSeconds = 0.15f;
// The focused element and at most 34 of its ancestors.
constexpr int maxWebAreaWalk = 35;

bool shareEntry(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& entry) { return std::find(b.begin(), b.end(), entry) != b.end(); });
}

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
    for (int examined = 1; element && examined <= maxWebAreaWalk; ++examined) {
        if (axText(axAttribute(accessibility, element, ax::attribute::role)) == ax::role::webArea)
            return WebPage{element, axAddress(axAttribute(accessibility, element, ax::attribute::url))};
        // The last element in reach has no use for its parent.
        if (examined == maxWebAreaWalk) break;
        element = axElement(axAttribute(accessibility, element, ax::attribute::parent));
    }
    return {};
}

}  // namespace

bool PasteDestination::matches(const PasteDestination& other) const {
    if (assistant != other.assistant) return false;
    if (url != other.url) return false;
    if (!sameElement(window, other.window)) return false;
    if (webArea && other.webArea && !sameElement(webArea, other.webArea)) return false;
    if (sameElement(focused, other.focused)) return true;
    return shareEntry(composer.identifiers, other.composer.identifiers) ||
           shareEntry(composer.labels, other.composer.labels);
}

std::optional<PasteDestination> focusedPasteDestination(Accessibility& accessibility, ProcessId pid,
                                                        PasteApplication application, bool isCodex) {
    const Element app = accessibility.applicationElement(pid);
    if (!app) return std::nullopt;
    accessibility.setMessagingTimeout(app, messagingTimeoutSeconds);

    Element window = axElement(axAttribute(accessibility, app, ax::attribute::focusedWindow));
    if (!window) return std::nullopt;
    Element focused = axElement(axAttribute(accessibility, app, ax::attribute::focusedElement));
    if (!focused) return std::nullopt;
    Composer composer = describe(accessibility, focused);

    Assistant assistant{};
    WebPage page;
    if (auto desktopAssistant = application.desktopAssistant()) {
        assistant = *desktopAssistant;
    } else {
        page = enclosingWebPage(accessibility, focused);
        if (!page.url) return std::nullopt;
        auto webAssistantOfPage = webAssistant(*page.url);
        if (!webAssistantOfPage) return std::nullopt;
        assistant = *webAssistantOfPage;
    }

    if (!composer.matches(assistant, isCodex)) return std::nullopt;
    if (axBoolean(axAttribute(accessibility, focused, ax::attribute::enabled)) == false) return std::nullopt;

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
