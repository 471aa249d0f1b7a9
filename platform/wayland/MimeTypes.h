// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClipboardFormats.h"
#include "platform/NamedBytes.h"
#include "platform/PasteboardItem.h"

namespace pb::wayland {

// One MIME type of a selection with its bytes.
using Offered = NamedBytes;
using OfferedTypes = std::vector<Offered>;

// ClipboardFormats.h with Wayland's order, text/plain;charset=utf-8 first; its
// order-free functions (typeValue, history hints, meta formats) apply as they are.
// The marker goes under its own name. The selection holds one item.
OfferedTypes offeredFor(const std::vector<PasteboardObject>& objects);

// The items that a selection's types read back as (`itemsFromFormats`); names
// that XWayland mirrors from X11 but that carry no data of their own are left out.
std::vector<PasteboardItem> itemsFromOffered(const OfferedTypes& offered);

// MIME types that may hold `type`, most faithful first.
std::vector<std::string> mimeTypesHolding(std::string_view type);

}  // namespace pb::wayland
