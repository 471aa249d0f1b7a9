// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/NamedBytes.h"
#include "platform/PasteboardItem.h"

namespace pb {

// Our types and the formats (X11 targets, Wayland MIME types) that carry them:
//   png         image/png
//   plain-text  UTF8_STRING and text/plain;charset=utf-8, and for 7-bit ASCII text
//               also text/plain and STRING (the only text every reader of those agrees on)
//   html        text/html
//   rich-text   text/rtf
//   file-url    text/uri-list and x-special/gnome-copied-files (one line per file)
// Every other type is a format of the same name.

// Which of the two UTF-8 text formats comes first, offered and read: X11's
// readers look for UTF8_STRING, Wayland's for the MIME type.
enum class TextFirst { utf8String, utf8Plain };

// The selection holds one item. A write of several objects offers the first
// item's types and the file URLs of all of them; other types of later items
// are not offered.
std::vector<NamedBytes> formatsFor(const std::vector<PasteboardObject>& objects, TextFirst order);

// The items that formats read back as: one item with every type, then one item
// per further file URL. A derived format whose bytes differ from what its type
// would give (another encoding of the text, a differently laid out file list)
// stays beside it under its own name, so writing the items again offers the
// same bytes. Meta formats are left out.
std::vector<PasteboardItem> itemsFromFormats(const std::vector<NamedBytes>& formats, TextFirst order);

// Formats that may hold `type`, most faithful first.
std::vector<std::string> formatsHolding(std::string_view type, TextFirst order);
// `type`'s value read from `format`'s bytes (one of `formatsHolding(type)`).
std::optional<Bytes> typeValue(std::string_view type, std::string_view format, const Bytes& data);

// Marks an item as one that clipboard history tools should not record, with the
// formats they look for: CopyQ's hidden flag and KDE's password-manager hint.
void addHistoryHints(std::vector<NamedBytes>& formats);
// Whether `format` is one of those hints rather than data.
bool isHistoryHint(std::string_view format);
// Formats about the selection rather than data (the ICCCM ones, TEXT and
// COMPOUND_TEXT, which XWayland mirrors too), and the empty name: never kept or offered.
bool isMetaFormat(std::string_view format);

// The URIs of a text/uri-list, comments and blank lines left out.
std::vector<std::string> parseUriList(std::string_view list);

}  // namespace pb
