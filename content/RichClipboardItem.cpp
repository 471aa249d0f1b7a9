// SPDX-License-Identifier: Apache-2.0
#include "content/RichClipboardItem.h"

#include <malloc.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/GeneratedDocument.h"
#include "content/NotesFilter.h"
#include "content/PngPreview.h"
#include "content/RtfDocument.h"
#include "platform/PasteboardItem.h"

namespace pb {
namespace {

struct Screenshot {
    Bytes bytes;       // a copy of the file's bytes
    std::string name;  // last path component
};

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string escapeHtml(std::string_view text) {
    // Same result as replacing every "&", then every "<", then every ">".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

constexpr std::string_view htmlStart = "<html><body>";
constexpr std::string_view imageStart = "<p><img alt=\"Screenshot ";
constexpr std::string_view imageSource = "\" src=\"data:image/png;base64,";
constexpr std::string_view imageEnd = "\"></p>";
constexpr std::string_view notesStart = "<pre style=\"white-space: pre-wrap\">";
constexpr std::string_view notesEnd = "</pre>";
constexpr std::string_view htmlEnd = "</body></html>";

// The documents embed the screenshots they share, in full, and are made a
// piece at a time as a reader asks for them: held whole, the two would cost
// more than twice the screenshots themselves.
Bytes html(const std::vector<Screenshot>& shots, const std::optional<std::string>& escapedNotes) {
    auto document = std::make_shared<GeneratedDocument>();
    std::string text(htmlStart);
    for (std::size_t i = 0; i < shots.size(); ++i) {
        text += imageStart;
        text += std::to_string(i + 1);
        text += imageSource;
        document->appendText(std::exchange(text, {}));
        document->appendBase64(shots[i].bytes);
        text = imageEnd;
    }
    if (escapedNotes) {
        text += notesStart;
        text += *escapedNotes;
        text += notesEnd;
    }
    text += htmlEnd;
    document->appendText(std::move(text));
    return Bytes::generated(std::move(document));
}

// Pictures one per paragraph, then the notes: the same reading order as the HTML.
std::optional<Bytes> richText(const std::vector<Screenshot>& shots, std::optional<std::string_view> notes) {
    auto document = std::make_shared<GeneratedDocument>();
    std::string text(rtf::documentStart);
    for (const auto& shot : shots) {
        auto frame = rtf::pictureFrame(shot.bytes.span(), shot.name);
        if (!frame) return std::nullopt;
        text += frame->before;
        document->appendText(std::exchange(text, {}));
        document->appendBytes(shot.bytes);
        text = std::move(frame->after);
        text += rtf::lineFeed;
    }
    if (notes) text += rtf::escape(*notes);
    text += rtf::documentEnd;
    document->appendText(std::move(text));
    return Bytes::generated(std::move(document));
}

}  // namespace

std::variant<PasteboardItem, ReadError> richClipboardItem(const PasteBundle& bundle) {
    // The preview reads the files mapped, and they are unmapped once it is made.
    std::vector<Bytes> images;
    images.reserve(bundle.files.size());
    for (const auto& path : bundle.files) {
        auto opened = MappedFile::open(path);
        if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
        images.push_back(std::get<std::shared_ptr<const MappedFile>>(opened)->bytes());
    }
    const auto preview = pngPreview(images);
    images.clear();
    // The preview's working memory, freed on its threads, goes back to the
    // system before the copies are made: the allocator would keep it, and a
    // background server would inherit it.
    ::malloc_trim(0);

    // The documents keep copies, not mappings: the item may stay on the
    // clipboard long after the host has rewritten or truncated its files, and
    // a mapping of a file cut short faults when read. Copied only now, so the
    // copies and the preview's work are never resident together.
    std::vector<Screenshot> shots;
    shots.reserve(bundle.files.size());
    for (const auto& path : bundle.files) {
        auto copy = readWholeFile(path);
        if (auto* error = std::get_if<ReadError>(&copy)) return std::move(*error);
        shots.push_back({std::get<Bytes>(std::move(copy)), lastComponent(path)});
    }

    const bool withNotes = shouldPasteText(bundle.text);
    PasteboardItem item;
    if (auto rich = richText(shots, withNotes ? std::optional<std::string_view>(bundle.text) : std::nullopt))
        item.setData(pasteboard_type::richText, std::move(*rich));
    item.setData(pasteboard_type::html,
                 html(shots, withNotes ? std::optional<std::string>(escapeHtml(bundle.text)) : std::nullopt));
    if (withNotes) item.setString(pasteboard_type::plainText, bundle.text);
    // A single screenshot is its own preview, a view of its file: its copy
    // stands in, so that no mapping outlives this call.
    if (preview && preview->viewsFile() && shots.size() == 1)
        item.setData(pasteboard_type::png, shots.front().bytes);
    else if (preview)
        item.setData(pasteboard_type::png, *preview);
    item.setString(markerType, bundle.id);
    return item;
}

}  // namespace pb
