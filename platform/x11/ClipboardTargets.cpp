// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/ClipboardTargets.h"

#include <algorithm>

#include "platform/ClipboardFormats.h"

namespace pb::x11 {

// X11 readers look for UTF8_STRING first.
constexpr TextFirst textOrder = TextFirst::utf8String;

Targets targetsFor(const std::vector<PasteboardObject>& objects) { return formatsFor(objects, textOrder); }

std::vector<PasteboardItem> itemsFromTargets(const Targets& targets) { return itemsFromFormats(targets, textOrder); }

std::vector<std::string> targetsHolding(std::string_view type) { return formatsHolding(type, textOrder); }

std::optional<Bytes> typeValue(std::string_view type, std::string_view target, const Bytes& data) {
    return pb::typeValue(type, target, data);
}

void addHistoryHints(Targets& targets) { pb::addHistoryHints(targets); }

bool isHistoryHint(std::string_view target) { return pb::isHistoryHint(target); }

bool isMetaTarget(std::string_view target) { return isMetaFormat(target); }

bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered) {
    return std::all_of(kept.begin(), kept.end(), [&](const Target& target) {
        return isMetaTarget(target.name) || isHistoryHint(target.name) ||
               std::find(offered.begin(), offered.end(), target.name) != offered.end();
    });
}

std::vector<std::string> parseUriList(std::string_view list) { return pb::parseUriList(list); }

}  // namespace pb::x11
