// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/MimeTypes.h"

namespace pb::wayland {

// Wayland readers look for the UTF-8 MIME type first.
constexpr TextFirst textOrder = TextFirst::utf8Plain;

OfferedTypes offeredFor(const std::vector<PasteboardObject>& objects) { return formatsFor(objects, textOrder); }

std::vector<PasteboardItem> itemsFromOffered(const OfferedTypes& offered) { return itemsFromFormats(offered, textOrder); }

std::vector<std::string> mimeTypesHolding(std::string_view type) { return formatsHolding(type, textOrder); }

}  // namespace pb::wayland
