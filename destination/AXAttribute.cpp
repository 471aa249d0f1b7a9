// SPDX-License-Identifier: Apache-2.0
#include "destination/AXAttribute.h"

namespace pb {

// Reads one accessibility attribute and narrows the value to the type a caller wants. A null
// element gives nothing without a request being made, and the typed helpers take the optional as
// it comes, so reads can be nested as axText(axAttribute(...)) with a single check at the end.
// Nothing is converted between forms; only axAddress accepts two of them.
std::optional<AXValue> axAttribute(Accessibility& accessibility, const Element& element, std::string_view attribute) {
    if (!element) return std::nullopt;
    return accessibility.copyAttributeValue(element, attribute);
}

Element axElement(const std::optional<AXValue>& value) {
    if (!value) return nullptr;
    const auto* element = std::get_if<Element>(&value->value);
    return element ? *element : nullptr;
}

std::optional<std::string> axText(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* text = std::get_if<std::string>(&value->value);
    return text ? std::optional(*text) : std::nullopt;
}

// One entry of another form discards the whole list, rather than leaving a shortened one. An empty
// list gives an empty vector, which is not the same as nothing.
std::optional<std::vector<std::string>> axTextList(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* list = std::get_if<std::vector<AXValue>>(&value->value);
    if (!list) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(list->size());
    for (const auto& entry : *list) {
        const auto* text = std::get_if<std::string>(&entry.value);
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

// Keeps three states apart, so a caller can test for a reported false without counting a missing
// value as one.
std::optional<bool> axBoolean(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* flag = std::get_if<bool>(&value->value);
    return flag ? std::optional(*flag) : std::nullopt;
}

std::optional<std::vector<Element>> axElementList(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    const auto* list = std::get_if<std::vector<AXValue>>(&value->value);
    if (!list) return std::nullopt;
    std::vector<Element> elements;
    elements.reserve(list->size());
    for (const auto& entry : *list) {
        const auto* element = std::get_if<Element>(&entry.value);
        // Null elements are refused too, so callers can use each entry of a returned list without
        // a check.
        if (!element || !*element) return std::nullopt;
        elements.push_back(*element);
    }
    return elements;
}

std::optional<Url> axAddress(const std::optional<AXValue>& value) {
    if (!value) return std::nullopt;
    if (const auto* url = std::get_if<AXUrl>(&value->value)) return Url::parse(url->text);
    if (const auto* text = std::get_if<std::string>(&value->value)) return Url::parse(*text);
    return std::nullopt;
}

}  // namespace pb
