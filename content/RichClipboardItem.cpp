#include "content/RichClipboardItem.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "content/Base64.h"
#include "content/NotesFilter.h"
#include "content/PngPreview.h"
#include "content/RtfDocument.h"
#include "platform/HugePages.h"
#include "platform/PasteboardItem.h"

namespace pb {
namespace {

struct Screenshot {
    std::shared_ptr<const MappedFile> file;
    Bytes bytes;
    std::string name;  // last path component
    // The documents are written at once, each reading every file: a file's
    // pages are let go once both are past it.
    mutable std::atomic<int> readers = 2;

    void doneReading() const {
        if (readers.fetch_sub(1) == 1) file->releaseResidentPages();
    }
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

// Both documents are reserved at their exact size, so the largest buffers are
// never copied while they grow; and each file's pages are let go as soon as its
// bytes are encoded, so the inputs do not stay resident beside the outputs.
std::string html(const std::vector<Screenshot>& shots, const std::optional<std::string>& escapedNotes) {
    std::size_t size = htmlStart.size() + htmlEnd.size();
    for (std::size_t i = 0; i < shots.size(); ++i)
        size += imageStart.size() + std::to_string(i + 1).size() + imageSource.size() +
                base64Length(shots[i].bytes.size()) + imageEnd.size();
    if (escapedNotes) size += notesStart.size() + escapedNotes->size() + notesEnd.size();

    std::string out;
    out.reserve(size);
    adviseHugePages(out.data(), size);
    out += htmlStart;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        out += imageStart;
        out += std::to_string(i + 1);
        out += imageSource;
        appendBase64(out, shots[i].bytes.span());
        out += imageEnd;
        shots[i].doneReading();
    }
    if (escapedNotes) {
        out += notesStart;
        out += *escapedNotes;
        out += notesEnd;
    }
    out += htmlEnd;
    return out;
}

// Pictures one per paragraph, then the notes: the same reading order as the HTML.
std::optional<std::string> richText(const std::vector<Screenshot>& shots, std::optional<std::string_view> notes) {
    std::vector<rtf::PictureFrame> frames;
    frames.reserve(shots.size());
    std::size_t size = rtf::documentStart.size() + rtf::documentEnd.size();
    for (const auto& shot : shots) {
        auto frame = rtf::pictureFrame(shot.bytes.span(), shot.name);
        if (!frame) {
            for (const auto& unread : shots) unread.doneReading();
            return std::nullopt;
        }
        size += frame->before.size() + shot.bytes.size() + frame->after.size() + rtf::lineFeed.size();
        frames.push_back(std::move(*frame));
    }
    const auto escapedNotes = notes ? rtf::escape(*notes) : std::string();
    size += escapedNotes.size();

    std::string out;
    out.reserve(size);
    adviseHugePages(out.data(), size);
    out += rtf::documentStart;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        out += frames[i].before;
        out += shots[i].bytes.view();
        out += frames[i].after;
        out += rtf::lineFeed;
        shots[i].doneReading();
    }
    out += escapedNotes;
    out += rtf::documentEnd;
    return out;
}

}  // namespace

std::variant<PasteboardItem, ReadError> richClipboardItem(const PasteBundle& bundle) {
    // Not movable (the counters): sized once, filled in place.
    std::vector<Screenshot> shots(bundle.files.size());
    for (std::size_t i = 0; i < bundle.files.size(); ++i) {
        auto opened = MappedFile::open(bundle.files[i]);
        if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
        shots[i].file = std::get<std::shared_ptr<const MappedFile>>(std::move(opened));
        shots[i].bytes = shots[i].file->bytes();
        shots[i].name = lastComponent(bundle.files[i]);
    }

    // The preview goes first: it is the only step that touches every file at
    // once, and it is done before the large documents exist.
    std::vector<Bytes> images;
    images.reserve(shots.size());
    for (const auto& shot : shots) images.push_back(shot.bytes);
    const auto preview = pngPreview(images);
    images.clear();
    for (const auto& shot : shots) shot.file->releaseResidentPages();

    // The two documents are independent: the rich text is written on a
    // second thread while the HTML is written here.
    const bool withNotes = shouldPasteText(bundle.text);
    std::optional<std::string> rich;
    std::exception_ptr richFailure;
    auto writeRich = [&]() noexcept {
        try {
            rich = richText(shots, withNotes ? std::optional<std::string_view>(bundle.text) : std::nullopt);
        } catch (...) {
            richFailure = std::current_exception();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(writeRich);
    } catch (const std::system_error&) {
        writeRich();  // no thread to be had: written here instead
    }
    std::string markup;
    try {
        markup = html(shots, withNotes ? std::optional<std::string>(escapeHtml(bundle.text)) : std::nullopt);
    } catch (...) {
        if (helper.joinable()) helper.join();
        throw;
    }
    if (helper.joinable()) helper.join();
    if (richFailure) std::rethrow_exception(richFailure);

    PasteboardItem item;
    if (rich) item.setData(pasteboard_type::richText, Bytes(std::move(*rich)));
    item.setData(pasteboard_type::html, Bytes(std::move(markup)));
    if (withNotes) item.setString(pasteboard_type::plainText, bundle.text);
    // A single screenshot is its own preview, a view of its file: copied, so
    // that no mapping outlives this call (the item may stay on the clipboard
    // long after the host has rewritten or truncated the files).
    if (preview && preview->viewsFile())
        item.setData(pasteboard_type::png, Bytes(std::vector<std::uint8_t>(preview->data(), preview->data() + preview->size())));
    else if (preview)
        item.setData(pasteboard_type::png, *preview);
    item.setString(markerType, bundle.id);
    return item;
}

}  // namespace pb
