// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/MimeTypes.h"

#include "platform/ClipboardFormats.h"

namespace pb::wayland {

// Wayland readers look for the UTF-8 MIME type first.
constexpr TextFirst textOrder = TextFirst::utf8Plain;

OfferedTypes offeredFor(const std::vector<PasteboardObject>& objects) { return formatsFor(objects, textOrder); }

std::vector<PasteboardItem> itemsFromOffered(const OfferedTypes& offered) { return itemsFromFormats(offered, textOrder); }

std::vector<std::string> mimeTypesHolding(std::string_view type) { return formatsHolding(type, textOrder); }

std::optional<Bytes> typeValue(std::string_view type, std::string_view mimeType, const Bytes& data) {
    return pb::typeValue(type, mimeType, data);
}

void addHistoryHints(OfferedTypes& offered) { pb::addHistoryHints(offered); }

bool isHistoryHint(std::string_view mimeType) { return pb::isHistoryHint(mimeType); }

bool isMetaType(std::string_view mimeType) { return isMetaFormat(mimeType); }

}  // namespace pb::wayland
