// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace pb {

using EventValue = std::variant<std::string, bool, std::int64_t>;

// One output line: keys and values in the order they were added.
struct Event {
    std::vector<std::pair<std::string, EventValue>> fields;

    Event& add(std::string key, EventValue value) {
        fields.emplace_back(std::move(key), std::move(value));
        return *this;
    }
};

// One compact JSON object without a line break; nothing when a text is not
// valid UTF-8 and so cannot be written as JSON.
std::optional<std::string> serializeEvent(const Event& event);

}  // namespace pb
