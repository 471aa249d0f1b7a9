// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/PasteboardItem.h"

namespace pb {

// Whether clipboard history tools should record a write. A transient write is
// one of ours that the user never copied (a stage of a paste): recording it
// would fill their history with fragments.
enum class ClipboardHistory { record, skip };

// A clipboard. Used from the main thread only.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Changes on every write by anyone, ours included: two equal readings mean
    // nobody wrote in between.
    virtual std::int64_t changeCount() = 0;
    // The first item's text under `type`, if any.
    virtual std::optional<std::string> string(std::string_view type) = 0;
    // The first item's data under `type`, if any.
    virtual std::optional<Bytes> data(std::string_view type) = 0;
    // Full copies of the current items; no items when there are none.
    virtual std::vector<PasteboardItem> items() = 0;
    // Clears, then writes `objects` as the new contents in one step. False when
    // the write was refused; the pasteboard may then be left empty.
    virtual bool clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) = 0;
    // How many times other applications have read the data of what we wrote at
    // `changeCount` (asking which types there are is no read, nor is a read cut
    // off midway). None when this backend cannot tell, or when that write is no
    // longer the contents.
    virtual std::optional<std::uint64_t> dataReadsSince(std::int64_t changeCount) = 0;
    // The current item's `markerType` text as far as it is known without asking
    // its owner, which may be slow or hung: read while the user's key waits for
    // our decision. None when unknown or absent.
    virtual std::optional<std::string> markerNow() = 0;
};

}  // namespace pb
