// SPDX-License-Identifier: Apache-2.0
#include "platform/MemoryPasteboard.h"

#include <uriparser/Uri.h>

#include <vector>

namespace pb {

// Keeps clipboard items in memory and answers text and data requests from the first item alone. A
// write replaces the items, turning each file reference into an item with its URL, and starts a
// new change count and read count. A path that cannot be converted yields an item without
// representations.
PasteboardItem fileReferenceItem(const FileReference& file) {
    // uriparser documents 3 * length + 8 as enough room for the file URL.
    std::vector<char> uri(file.path.size() * 3 + 8);
    PasteboardItem item;
    if (uriUnixFilenameToUriStringA(file.path.c_str(), uri.data()) == URI_SUCCESS)
        item.setString(pasteboard_type::fileUrl, uri.data());
    return item;
}

std::optional<std::string> MemoryPasteboard::string(std::string_view type) {
    if (items_.empty()) return std::nullopt;
    return items_.front().string(type);
}

std::optional<Bytes> MemoryPasteboard::data(std::string_view type) {
    if (items_.empty()) return std::nullopt;
    return items_.front().data(type);
}

bool MemoryPasteboard::clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) {
    items_.clear();
    readsSinceWrite_ = 0;
    lastWriteHistory_ = history;
    // Raised before the refusal check: a refused write has still cleared the items, so watchers
    // must see a change.
    ++changeCount_;
    if (refusesWrites_) return false;
    for (const auto& object : objects) {
        if (const auto* item = std::get_if<PasteboardItem>(&object))
            items_.push_back(*item);
        else
            items_.push_back(fileReferenceItem(std::get<FileReference>(object)));
    }
    return true;
}

std::optional<std::uint64_t> MemoryPasteboard::dataReadsSince(std::int64_t changeCount) {
    // The read count belongs to the latest write only: once the count moves from 5 to 6, asking
    // about 5 gives nothing.
    if (changeCount != changeCount_) return std::nullopt;
    return readsSinceWrite_;
}

std::vector<PasteboardItem> MemoryPasteboard::readByAnotherApplication() {
    if (!items_.empty()) ++readsSinceWrite_;
    return items_;
}

}  // namespace pb
