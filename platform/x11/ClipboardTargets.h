// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ClipboardFormats.h"
#include "platform/NamedBytes.h"
#include "platform/PasteboardItem.h"

namespace pb::x11 {

// One target of the CLIPBOARD selection with its bytes.
using Target = NamedBytes;
using Targets = std::vector<Target>;

// ClipboardFormats.h with X11's order, UTF8_STRING first; its order-free
// functions (typeValue, history hints, meta formats, parseUriList) apply as they are.
Targets targetsFor(const std::vector<PasteboardObject>& objects);

// The items that targets read back as (`itemsFromFormats`).
std::vector<PasteboardItem> itemsFromTargets(const Targets& targets);

// Targets that may hold `type`, most faithful first.
std::vector<std::string> targetsHolding(std::string_view type);

// Whether an owner whose TARGETS are `offered` serves every data target of `kept`:
// meta targets and history hints are no data.
bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered);

}  // namespace pb::x11
