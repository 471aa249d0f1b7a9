// SPDX-License-Identifier: Apache-2.0
#include "platform/PasteboardItem.h"

#include <algorithm>

namespace pb {

// Stores a clipboard item as a short list of typed byte blocks, searched from the front. Text is
// kept as plain bytes: setString goes through setData and string through data, so both views share
// one entry per type. Lookups return copies, and a missing type gives nothing.
std::vector<std::string> PasteboardItem::types() const {
    std::vector<std::string> types;
    types.reserve(representations_.size());
    for (const auto& r : representations_) types.push_back(r.type);
    return types;
}

std::optional<Bytes> PasteboardItem::data(std::string_view type) const {
    for (const auto& r : representations_)
        if (r.type == type) return r.data;
    return std::nullopt;
}

std::optional<std::string> PasteboardItem::string(std::string_view type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->view());
}

void PasteboardItem::setData(std::string_view type, Bytes data) {
    auto found = std::find_if(representations_.begin(), representations_.end(),
                              [&](const Representation& r) { return r.type == type; });
    // Replacing in place keeps types unique and in order: setting png, html, then png again leaves
    // png first.
    if (found != representations_.end())
        found->data = std::move(data);
    else
        representations_.push_back({std::string(type), std::move(data)});
}

void PasteboardItem::setString(std::string_view type, std::string_view text) {
    setData(type, Bytes(std::string(text)));
}

}  // namespace pb
