// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NamedBytes.h"
#include "platform/PasteboardItem.h"

namespace pb::wayland {

// One MIME type of a selection with its bytes.
using Offered = NamedBytes;
using OfferedTypes = std::vector<Offered>;

// Our types and the MIME types that carry them: ClipboardFormats.h, with
// text/plain;charset=utf-8 first; the marker under its own name. The selection
// holds one item.
OfferedTypes offeredFor(const std::vector<PasteboardObject>& objects);

// The items that a selection's types read back as (`itemsFromFormats`); names
// that XWayland mirrors from X11 but that carry no data of their own are left out.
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
