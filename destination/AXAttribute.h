// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "destination/Url.h"
#include "platform/Accessibility.h"

namespace pb {

// One attribute read: the value, or nothing on every error (unsupported, no
// value, time-out, element gone). Never retried.
std::optional<AXValue> axAttribute(Accessibility& accessibility, const Element& element, std::string_view attribute);

// Typed views of a read value; a value of any other form counts as absent.
// An element, or null.
Element axElement(const std::optional<AXValue>& value);
std::optional<std::string> axText(const std::optional<AXValue>& value);
// Only when every entry is text.
std::optional<std::vector<std::string>> axTextList(const std::optional<AXValue>& value);
std::optional<bool> axBoolean(const std::optional<AXValue>& value);
// Only when every entry is an element.
std::optional<std::vector<Element>> axElementList(const std::optional<AXValue>& value);
// A reported address, or failing that a text that parses as one.
std::optional<Url> axAddress(const std::optional<AXValue>& value);

}  // namespace pb
