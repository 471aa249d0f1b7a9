// SPDX-License-Identifier: Apache-2.0
#include "platform/ClipboardFormats.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/MemoryPasteboard.h"

namespace pb {
namespace {

// Translates between pasteboard items and named clipboard formats, in both directions.
// formatsFor() derives text and file formats from the items with textFormats(), uriListOf() and
// gnomeFilesOf(); itemsFromFormats() runs the same helpers again to recognise derived bytes and
// drop them, so a change to a helper's layout alters both directions. To read a single type,
// formatsHolding() names the candidate formats in order and typeValue() converts the bytes of the
// one found.
constexpr std::string_view utf8Plain = "text/plain;charset=utf-8";
constexpr std::string_view utf8String = "UTF8_STRING";
constexpr std::string_view plain = "text/plain";
constexpr std::string_view latin1String = "STRING";
constexpr std::string_view uriList = "text/uri-list";
constexpr std::string_view gnomeFiles = "x-special/gnome-copied-files";

// The cast matters where char is signed: bytes from 0x80 up would be negative and pass the
// comparison. Empty text counts as ASCII.
bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code < 0x80) {
            out += c;
        } else {
            // Latin-1 codes equal the first 256 Unicode code points, so two bytes are enough: 0xE9
            // becomes 0xC3 0xA9.
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return out;
}

// The text formats a plain-text value is offered under, with their bytes.
std::vector<NamedBytes> textFormats(const Bytes& text, TextFirst order) {
    std::vector<NamedBytes> types;
    if (order == TextFirst::utf8String)
        types = {{std::string(utf8String), text}, {std::string(utf8Plain), text}};
    else
        types = {{std::string(utf8Plain), text}, {std::string(utf8String), text}};
    // The same bytes are right for these two only in ASCII; STRING, for one, is read back as
    // Latin-1.
    if (isAscii(text.view())) {
        types.push_back({std::string(plain), text});
        types.push_back({std::string(latin1String), text});
    }
    return types;
}

bool isTextFormat(std::string_view name) {
    return name == utf8Plain || name == utf8String || name == plain || name == latin1String;
}

// Every line ends in CRLF, the last one too. itemsFromFormats() compares against exactly this
// layout.
std::string uriListOf(const std::vector<std::string>& uris) {
    std::string list;
    for (const auto& uri : uris) list += uri + "\r\n";
    return list;
}

// Newlines separate the lines and none ends the list: one file gives "copy", a newline and its
// URI.
std::string gnomeFilesOf(const std::vector<std::string>& uris) {
    std::string list = "copy";
    for (const auto& uri : uris) list += "\n" + uri;
    return list;
}

// Covers just the formats whose bytes carry over unchanged. Text and file lists need converting
// and are handled by the caller, which takes an empty result as no match.
std::string_view ourTypeOf(std::string_view name) {
    if (name == "image/png") return pasteboard_type::png;
    if (name == "text/html") return pasteboard_type::html;
    if (name == "text/rtf") return pasteboard_type::richText;
    return {};
}

// CopyQ asks for its own flag and skips the item; Klipper and the tools that
// follow it look for the password-manager hint among the types without asking.
constexpr std::pair<std::string_view, std::string_view> historyHints[] = {{"application/x-copyq-hidden", "1"},
                                                                          {"x-kde-passwordManagerHint", "secret"}};

}  // namespace

std::vector<std::string> parseUriList(std::string_view list) {
    std::vector<std::string> uris;
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        // A last line without a newline is still taken whole, and the emptied list then ends the
        // loop.
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        // Lines ending in a bare newline are accepted as well as CRLF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        uris.emplace_back(line);
    }
    return uris;
}

bool isMetaFormat(std::string_view name) {
    static constexpr std::array<std::string_view, 10> meta{
        "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR", "INSERT_SELECTION", "INSERT_PROPERTY",
        "TEXT",    "COMPOUND_TEXT"};
    return name.empty() || std::find(meta.begin(), meta.end(), name) != meta.end();
}

bool isHistoryHint(std::string_view name) {
    return std::any_of(std::begin(historyHints), std::end(historyHints),
                       [&](const auto& hint) { return hint.first == name; });
}

// A hint already offered keeps its own bytes, so calling this twice adds nothing.
void addHistoryHints(std::vector<NamedBytes>& offered) {
    for (const auto& hint : historyHints) {
        const bool present =
            std::any_of(offered.begin(), offered.end(), [&](const NamedBytes& o) { return o.name == hint.first; });
        if (!present) offered.push_back({std::string(hint.first), Bytes(std::string(hint.second))});
    }
}

std::vector<NamedBytes> formatsFor(const std::vector<PasteboardObject>& objects, TextFirst order) {
    if (objects.empty()) return {};
    auto itemOf = [](const PasteboardObject& object) {
        if (const auto* item = std::get_if<PasteboardItem>(&object)) return *item;
        return fileReferenceItem(std::get<FileReference>(object));
    };
    const PasteboardItem first = itemOf(objects.front());
    std::vector<std::string> uris;
    // Gathered from every object, the first included, since one file list has to name them all.
    for (const auto& object : objects)
        if (auto uri = itemOf(object).string(pasteboard_type::fileUrl)) uris.push_back(*uri);

    // Types the item sets under a format's own name win over derived ones.
    const auto types = first.types();
    auto setNatively = [&](std::string_view name) { return std::find(types.begin(), types.end(), name) != types.end(); };
    std::vector<NamedBytes> offered;
    // The first data offered under a name wins, and meta formats are dropped here whatever type
    // they came from.
    auto offer = [&](std::string_view name, const Bytes& data) {
        const bool taken =
            std::any_of(offered.begin(), offered.end(), [&](const NamedBytes& o) { return o.name == name; });
        if (!taken && !isMetaFormat(name)) offered.push_back({std::string(name), data});
    };
    // An item that sets text/plain itself has that value offered even when its plain-text type
    // comes earlier: the derived one is skipped and the loop reaches the native one later.
    auto offerDerived = [&](std::string_view name, const Bytes& data) {
        if (!setNatively(name)) offer(name, data);
    };
    auto offerFiles = [&] {
        offerDerived(uriList, Bytes(uriListOf(uris)));
        offerDerived(gnomeFiles, Bytes(gnomeFilesOf(uris)));
    };
    bool filesOffered = false;
    for (const auto& [type, data] : first.representations()) {
        if (type == pasteboard_type::png)
            offer("image/png", data);
        else if (type == pasteboard_type::html)
            offer("text/html", data);
        else if (type == pasteboard_type::richText)
            offer("text/rtf", data);
        else if (type == pasteboard_type::plainText)
            for (const auto& text : textFormats(data, order)) offerDerived(text.name, text.data);
        else if (type == pasteboard_type::fileUrl) {
            offerFiles();
            filesOffered = true;
        } else
            offer(type, data);
    }
    // Reached when only later objects carry file URLs; their list then follows all of the first
    // item's formats.
    if (!filesOffered && !uris.empty()) offerFiles();
    return offered;
}

std::vector<std::string> formatsHolding(std::string_view type, TextFirst order) {
    if (type == pasteboard_type::plainText) {
        std::vector<std::string> names{std::string(utf8Plain), std::string(utf8String), std::string(plain),
                                       std::string(latin1String)};
        // Only the two UTF-8 names trade places; the narrower formats stay last.
        if (order == TextFirst::utf8String) std::swap(names[0], names[1]);
        return names;
    }
    if (type == pasteboard_type::png) return {"image/png"};
    if (type == pasteboard_type::html) return {"text/html"};
    if (type == pasteboard_type::richText) return {"text/rtf"};
    // The GNOME list is not named because parseUriList() would take its leading "copy" line for a
    // URI.
    if (type == pasteboard_type::fileUrl) return {std::string(uriList)};
    if (isMetaFormat(type)) return {};
    return {std::string(type)};
}

std::optional<Bytes> typeValue(std::string_view type, std::string_view format, const Bytes& data) {
    if (type == pasteboard_type::plainText && format == latin1String) return Bytes(latin1ToUtf8(data.view()));
    if (type == pasteboard_type::fileUrl) {
        auto uris = parseUriList(data.view());
        if (uris.empty()) return std::nullopt;
        // The type holds a single URL, so the rest of the list is left to itemsFromFormats(),
        // which makes an item of each.
        return Bytes(std::move(uris.front()));
    }
    return data;
}

std::vector<PasteboardItem> itemsFromFormats(const std::vector<NamedBytes>& offered, TextFirst order) {
    auto find = [&](std::string_view name) -> const NamedBytes* {
        auto found = std::find_if(offered.begin(), offered.end(), [&](const NamedBytes& o) { return o.name == name; });
        return found == offered.end() ? nullptr : &*found;
    };
    std::optional<Bytes> text;
    // The text comes from the best format present, not the first one offered.
    for (const auto& name : formatsHolding(pasteboard_type::plainText, order))
        if (const auto* found = find(name)) {
            text = typeValue(pasteboard_type::plainText, name, found->data);
            break;
        }
    const NamedBytes* list = find(uriList);
    const auto uris = list ? parseUriList(list->data.view()) : std::vector<std::string>{};

    PasteboardItem first;
    for (const auto& type : offered) {
        if (isMetaFormat(type.name)) continue;
        if (auto ours = ourTypeOf(type.name); !ours.empty()) {
            first.setData(ours, type.data);
        } else if (isTextFormat(type.name) && text) {
            // Kept under its own name only when it is not what the text gives.
            const auto derived = textFormats(*text, order);
            // For the text "é" nothing is derived under STRING, so a STRING holding 0xE9 is kept
            // beside it.
            const bool same = std::find(derived.begin(), derived.end(), type) != derived.end();
            // Several text formats may be offered; the first one met sets the value and the others
            // leave it alone.
            if (first.data(pasteboard_type::plainText) == std::nullopt) first.setData(pasteboard_type::plainText, *text);
            if (!same) first.setData(type.name, type.data);
        } else if (type.name == uriList && !uris.empty()) {
            first.setString(pasteboard_type::fileUrl, uris.front());
            // A list with comments or bare newlines differs from the rebuilt one and is kept as it
            // came.
            if (type.data.view() != uriListOf(uris)) first.setData(type.name, type.data);
        } else if (type.name == gnomeFiles && !uris.empty() && type.data.view() == gnomeFilesOf(uris)) {
            // Dropped because formatsFor() makes the same bytes again from the file URLs. A list
            // opening with another word than "copy" does not match and is kept below.
            continue;
        } else {
            first.setData(type.name, type.data);
        }
    }
    std::vector<PasteboardItem> items;
    // Empty when nothing, or nothing but meta formats, was offered.
    if (first.representations().empty()) return items;
    items.push_back(std::move(first));
    // Starts at 1 because the first URI already belongs to the first item.
    for (std::size_t i = 1; i < uris.size(); ++i) {
        PasteboardItem file;
        file.setString(pasteboard_type::fileUrl, uris[i]);
        items.push_back(std::move(file));
    }
    return items;
}

}  // namespace pb
