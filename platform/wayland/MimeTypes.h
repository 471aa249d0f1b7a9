// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PasteboardItem.h"

namespace pb::wayland {

// One MIME type of a selection with its bytes.
struct Offered {
    std::string mimeType;
    Bytes data;
    friend bool operator==(const Offered&, const Offered&) = default;
};
using OfferedTypes = std::vector<Offered>;

// Our types and the MIME types that carry them:
//   png         image/png
//   plain-text  text/plain;charset=utf-8 and UTF8_STRING, and for 7-bit ASCII text
//               also text/plain and STRING (the only text every reader of those agrees on)
//   html        text/html
//   rich-text   text/rtf
//   file-url    text/uri-list and x-special/gnome-copied-files (one line per file)
// Every other type, our marker among them, is offered under its own name.
//
// The selection holds one item. A write of several objects offers the first
// item's types and the file URLs of all of them; other types of later items
// are not offered.
OfferedTypes offeredFor(const std::vector<PasteboardObject>& objects);

// The items that a selection's types read back as: one item with every type,
// then one item per further file URL. A derived type whose bytes differ from what
// our type would give stays beside it under its own name, so writing the items
// again offers the same bytes. Names that XWayland mirrors from X11 but that
// carry no data of their own (TARGETS, TEXT and the like) are left out.
std::vector<PasteboardItem> itemsFromOffered(const OfferedTypes& offered);

// MIME types that may hold `type`, most faithful first.
std::vector<std::string> mimeTypesHolding(std::string_view type);
// `type`'s value read from `mimeType`'s bytes (one of `mimeTypesHolding(type)`).
std::optional<Bytes> typeValue(std::string_view type, std::string_view mimeType, const Bytes& data);

// Marks an item as one that clipboard history tools should not record, with
// the types they look for, the same as on X11: CopyQ's hidden flag and KDE's
// password-manager hint.
void addHistoryHints(OfferedTypes& offered);
// Whether `mimeType` is one of those hints rather than data.
bool isHistoryHint(std::string_view mimeType);
// Whether `mimeType` names no data of its own: never read or offered.
bool isMetaType(std::string_view mimeType);

}  // namespace pb::wayland
