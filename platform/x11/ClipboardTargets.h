// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/NamedBytes.h"
#include "platform/PasteboardItem.h"

namespace pb::x11 {

// One target of the CLIPBOARD selection with its bytes.
using Target = NamedBytes;
using Targets = std::vector<Target>;

// Our types and the targets that carry them: ClipboardFormats.h, with UTF8_STRING
// first. The selection holds one item.
Targets targetsFor(const std::vector<PasteboardObject>& objects);

// The items that targets read back as (`itemsFromFormats`).
std::vector<PasteboardItem> itemsFromTargets(const Targets& targets);

// Targets that may hold `type`, most faithful first.
std::vector<std::string> targetsHolding(std::string_view type);
// `type`'s value read from `target`'s bytes (one of `targetsHolding(type)`).
std::optional<Bytes> typeValue(std::string_view type, std::string_view target, const Bytes& data);

// Marks an item as one that clipboard managers should not record, with the
// hints they honour: CopyQ's hidden flag and KDE's password-manager hint.
void addHistoryHints(Targets& targets);
// Whether `target` is one of those hints rather than data.
bool isHistoryHint(std::string_view target);

// Targets about the selection rather than data (and the empty name): never kept or offered as data.
bool isMetaTarget(std::string_view target);

// Whether an owner whose TARGETS are `offered` serves every data target of `kept`:
// meta targets and history hints are no data.
bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered);

// The URIs of a text/uri-list, comments and blank lines left out.
std::vector<std::string> parseUriList(std::string_view list);

}  // namespace pb::x11
