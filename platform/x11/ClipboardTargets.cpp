// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/ClipboardTargets.h"

#include <algorithm>

namespace pb::x11 {

// X11 readers look for UTF8_STRING first.
constexpr TextFirst textOrder = TextFirst::utf8String;

// The wrappers in this namespace pass the same `textOrder`, so making targets, reading them back
// and looking one up agree on which text format comes first.
Targets targetsFor(const std::vector<PasteboardObject>& objects) { return formatsFor(objects, textOrder); }

std::vector<PasteboardItem> itemsFromTargets(const Targets& targets) { return itemsFromFormats(targets, textOrder); }

std::vector<std::string> targetsHolding(std::string_view type) { return formatsHolding(type, textOrder); }

bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered) {
    // Order and extra offers do not matter. With data targets a and b kept and only a offered, b
    // makes it false; an empty `kept` gives true.
    return std::all_of(kept.begin(), kept.end(), [&](const Target& target) {
        return isMetaFormat(target.name) || isHistoryHint(target.name) ||
               std::find(offered.begin(), offered.end(), target.name) != offered.end();
    });
}

}  // namespace pb::x11
