// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/PasteboardItem.h"

namespace pb::x11 {

// One target of the CLIPBOARD selection with its bytes (8-bit data; the property
// type is the target itself).
struct Target {
    std::string name;
    Bytes data;
    friend bool operator==(const Target&, const Target&) = default;
};
using Targets = std::vector<Target>;

// Our types and the targets that carry them:
//   png         image/png
//   plain-text  UTF8_STRING, text/plain;charset=utf-8, and for 7-bit ASCII text also
//               text/plain and STRING (the only text every reader of those agrees on)
//   html        text/html
//   rich-text   text/rtf
//   file-url    text/uri-list and x-special/gnome-copied-files (one line per file)
// Every other type is a target of the same name.
//
// The selection holds one item. A write of several objects offers the first
// item's types and the file URLs of all of them; other types of later items
// are not offered.
Targets targetsFor(const std::vector<PasteboardObject>& objects);

// The items that targets read back as: one item with every type, then one item
// per further file URL. A derived target whose bytes differ from what its type
// would give (another encoding of the text, a differently laid out file list)
// stays beside it under its own name, so writing the items again offers the
// same bytes. ICCCM meta targets and TEXT/COMPOUND_TEXT are left out.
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

// Targets about the selection rather than data: never kept or offered as data.
bool isMetaTarget(std::string_view target);

// Whether an owner whose TARGETS are `offered` serves every data target of `kept`:
// meta targets and history hints are no data.
bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered);

// The URIs of a text/uri-list, comments and blank lines left out.
std::vector<std::string> parseUriList(std::string_view list);

}  // namespace pb::x11
