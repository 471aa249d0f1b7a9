// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/ClipboardTargets.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>

#include "platform/MemoryPasteboard.h"

namespace pb::x11 {
namespace {

constexpr std::string_view utf8String = "UTF8_STRING";
constexpr std::string_view utf8Plain = "text/plain;charset=utf-8";
constexpr std::string_view plain = "text/plain";
constexpr std::string_view latin1String = "STRING";
constexpr std::string_view uriList = "text/uri-list";
constexpr std::string_view gnomeFiles = "x-special/gnome-copied-files";

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        utf8proc_uint8_t buffer[4];
        const auto length = utf8proc_encode_char(static_cast<unsigned char>(c), buffer);
        out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
    }
    return out;
}

// The text targets a plain-text value is offered under, with their bytes.
std::vector<Target> textTargets(const Bytes& text) {
    std::vector<Target> targets{{std::string(utf8String), text}, {std::string(utf8Plain), text}};
    if (isAscii(text.view())) {
        targets.push_back({std::string(plain), text});
        targets.push_back({std::string(latin1String), text});
    }
    return targets;
}

std::string uriListOf(const std::vector<std::string>& uris) {
    std::string list;
    for (const auto& uri : uris) list += uri + "\r\n";
    return list;
}

std::string gnomeFilesOf(const std::vector<std::string>& uris) {
    std::string list = "copy";
    for (const auto& uri : uris) list += "\n" + uri;
    return list;
}

bool isTextTarget(std::string_view target) {
    return target == utf8String || target == utf8Plain || target == plain || target == latin1String;
}

std::string_view ourTypeOf(std::string_view target) {
    if (target == "image/png") return pasteboard_type::png;
    if (target == "text/html") return pasteboard_type::html;
    if (target == "text/rtf") return pasteboard_type::richText;
    return {};
}

}  // namespace

bool isMetaTarget(std::string_view target) {
    static constexpr std::array<std::string_view, 10> meta{
        "TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS", "DELETE", "INCR", "INSERT_SELECTION", "INSERT_PROPERTY",
        "TEXT",    "COMPOUND_TEXT"};
    return std::find(meta.begin(), meta.end(), target) != meta.end();
}

namespace {
// CopyQ asks for its own flag and skips the item; Klipper and the tools
// that follow it look for the password-manager hint without asking.
constexpr std::pair<std::string_view, std::string_view> historyHints[] = {{"application/x-copyq-hidden", "1"},
                                                                          {"x-kde-passwordManagerHint", "secret"}};
}  // namespace

bool offersEveryDataTarget(const Targets& kept, const std::vector<std::string>& offered) {
    return std::all_of(kept.begin(), kept.end(), [&](const Target& target) {
        return isMetaTarget(target.name) || isHistoryHint(target.name) ||
               std::find(offered.begin(), offered.end(), target.name) != offered.end();
    });
}

bool isHistoryHint(std::string_view target) {
    return std::any_of(std::begin(historyHints), std::end(historyHints),
                       [&](const auto& hint) { return hint.first == target; });
}

void addHistoryHints(Targets& targets) {
    // (No structured binding: clang 14 cannot capture one in the lambda.)
    for (const auto& hint : historyHints) {
        const bool offered =
            std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.name == hint.first; });
        if (!offered) targets.push_back({std::string(hint.first), Bytes(std::string(hint.second))});
    }
}

std::vector<std::string> parseUriList(std::string_view list) {
    std::vector<std::string> uris;
    while (!list.empty()) {
        const auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        uris.emplace_back(line);
    }
    return uris;
}

Targets targetsFor(const std::vector<PasteboardObject>& objects) {
    if (objects.empty()) return {};
    auto itemOf = [](const PasteboardObject& object) {
        if (const auto* item = std::get_if<PasteboardItem>(&object)) return *item;
        return fileReferenceItem(std::get<FileReference>(object));
    };
    const PasteboardItem first = itemOf(objects.front());
    std::vector<std::string> uris;
    for (const auto& object : objects)
        if (auto uri = itemOf(object).string(pasteboard_type::fileUrl)) uris.push_back(*uri);

    // Types the item sets under a target's own name win over derived ones.
    const auto types = first.types();
    auto setNatively = [&](std::string_view target) {
        return std::find(types.begin(), types.end(), target) != types.end();
    };
    Targets targets;
    auto offer = [&](std::string_view name, const Bytes& data) {
        const bool taken = std::any_of(targets.begin(), targets.end(), [&](const Target& t) { return t.name == name; });
        if (!taken && !isMetaTarget(name) && !name.empty()) targets.push_back({std::string(name), data});
    };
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
            for (const auto& target : textTargets(data)) offerDerived(target.name, target.data);
        else if (type == pasteboard_type::fileUrl) {
            offerFiles();
            filesOffered = true;
        } else
            offer(type, data);
    }
    if (!filesOffered && !uris.empty()) offerFiles();
    return targets;
}

std::vector<std::string> targetsHolding(std::string_view type) {
    if (type == pasteboard_type::plainText)
        return {std::string(utf8String), std::string(utf8Plain), std::string(plain), std::string(latin1String)};
    if (type == pasteboard_type::png) return {"image/png"};
    if (type == pasteboard_type::html) return {"text/html"};
    if (type == pasteboard_type::richText) return {"text/rtf"};
    if (type == pasteboard_type::fileUrl) return {std::string(uriList)};
    if (isMetaTarget(type)) return {};
    return {std::string(type)};
}

std::optional<Bytes> typeValue(std::string_view type, std::string_view target, const Bytes& data) {
    if (type == pasteboard_type::plainText && target == latin1String) return Bytes(latin1ToUtf8(data.view()));
    if (type == pasteboard_type::fileUrl) {
        auto uris = parseUriList(data.view());
        if (uris.empty()) return std::nullopt;
        return Bytes(std::move(uris.front()));
    }
    return data;
}

std::vector<PasteboardItem> itemsFromTargets(const Targets& targets) {
    auto find = [&](std::string_view name) -> const Target* {
        auto found = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.name == name; });
        return found == targets.end() ? nullptr : &*found;
    };

    std::optional<Bytes> text;
    for (const auto& name : targetsHolding(pasteboard_type::plainText))
        if (const auto* target = find(name)) {
            text = typeValue(pasteboard_type::plainText, name, target->data);
            break;
        }
    const Target* listTarget = find(uriList);
    const auto uris = listTarget ? parseUriList(listTarget->data.view()) : std::vector<std::string>{};

    PasteboardItem first;
    for (const auto& target : targets) {
        if (isMetaTarget(target.name)) continue;
        if (auto type = ourTypeOf(target.name); !type.empty()) {
            first.setData(type, target.data);
        } else if (isTextTarget(target.name) && text) {
            // Kept under its own name only when it is not what the text gives.
            const auto derived = textTargets(*text);
            const auto same = std::find(derived.begin(), derived.end(), target);
            if (first.data(pasteboard_type::plainText) == std::nullopt) first.setData(pasteboard_type::plainText, *text);
            if (same == derived.end()) first.setData(target.name, target.data);
        } else if (target.name == uriList && !uris.empty()) {
            first.setString(pasteboard_type::fileUrl, uris.front());
            if (target.data.view() != uriListOf(uris)) first.setData(target.name, target.data);
        } else if (target.name == gnomeFiles && !uris.empty() && target.data.view() == gnomeFilesOf(uris)) {
            continue;
        } else {
            first.setData(target.name, target.data);
        }
    }
    std::vector<PasteboardItem> items;
    if (first.representations().empty()) return items;
    items.push_back(std::move(first));
    for (std::size_t i = 1; i < uris.size(); ++i) {
        PasteboardItem file;
        file.setString(pasteboard_type::fileUrl, uris[i]);
        items.push_back(std::move(file));
    }
    return items;
}

}  // namespace pb::x11
