// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Pasteboard.h"

namespace pb {

// A pasteboard held in this process: the simulated desktop's general
// pasteboard, and the private pasteboard of the self-check on every backend.
class MemoryPasteboard : public Pasteboard {
public:
    std::int64_t changeCount() override { return changeCount_; }
    std::optional<std::string> string(std::string_view type) override;
    std::optional<Bytes> data(std::string_view type) override;
    std::vector<PasteboardItem> items() override { return items_; }
    bool clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) override;
    std::optional<std::uint64_t> dataReadsSince(std::int64_t changeCount) override;
    std::optional<std::string> markerNow() override { return string(markerType); }
    // The items as another application pastes them: counted as a read of the
    // current contents, which our own reads above are not.
    std::vector<PasteboardItem> readByAnotherApplication();
    // How the last write asked to be seen by clipboard history tools.
    ClipboardHistory lastWriteHistory() const { return lastWriteHistory_; }

    // Refuse writes from now on (the clear still happens), as a full or locked pasteboard would.
    void setRefusesWrites(bool refuses) { refusesWrites_ = refuses; }

private:
    std::vector<PasteboardItem> items_;
    std::int64_t changeCount_ = 0;
    std::uint64_t readsSinceWrite_ = 0;
    bool refusesWrites_ = false;
    ClipboardHistory lastWriteHistory_ = ClipboardHistory::record;
};

// The item a pasteboard makes of a file reference: its file URL under `fileUrl`.
PasteboardItem fileReferenceItem(const FileReference& file);

}  // namespace pb
