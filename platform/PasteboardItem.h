// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Bytes.h"

namespace pb {

// Our own names for the representations the logic writes. Each backend maps
// them to its native names; foreign types keep their native names.
namespace pasteboard_type {
inline constexpr std::string_view png = "png";
inline constexpr std::string_view plainText = "plain-text";
inline constexpr std::string_view html = "html";
inline constexpr std::string_view richText = "rich-text";
inline constexpr std::string_view fileUrl = "file-url";
}  // namespace pasteboard_type

// Our own type, under which a copied bundle's id travels beside its content.
inline constexpr std::string_view markerType = "com.tessmaro.murelo.bundle";

// One clipboard item: typed representations in the order they were set.
class PasteboardItem {
public:
    struct Representation {
        std::string type;
        Bytes data;
        friend bool operator==(const Representation&, const Representation&) = default;
    };

    std::vector<std::string> types() const;
    const std::vector<Representation>& representations() const { return representations_; }
    std::optional<Bytes> data(std::string_view type) const;
    std::optional<std::string> string(std::string_view type) const;

    // Setting a type again replaces its data and keeps its place.
    void setData(std::string_view type, Bytes data);
    void setString(std::string_view type, std::string_view text);

    friend bool operator==(const PasteboardItem&, const PasteboardItem&) = default;

private:
    std::vector<Representation> representations_;
};

// A file the pasteboard offers by reference; the pasteboard makes one item of it.
struct FileReference {
    std::string path;
    friend bool operator==(const FileReference&, const FileReference&) = default;
};

using PasteboardObject = std::variant<PasteboardItem, FileReference>;

}  // namespace pb
