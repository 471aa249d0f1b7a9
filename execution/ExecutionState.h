// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/PasteboardItem.h"
#include "protocol/PasteBundle.h"

namespace pb {

// What the parts of execution share. The bridge owns it; each part holds a
// reference. Main thread only.
class ExecutionState {
public:
    // The bundle armed for the next paste shortcut.
    const std::optional<PasteBundle>& armed() const { return armed_; }
    void arm(PasteBundle bundle);
    // How many times a bundle was armed so far: tells a new arm from the same state.
    std::uint64_t arms() const { return arms_; }
    void disarm();

    // From a paste's start to its completion; a second paste is refused meanwhile.
    bool busy() const { return busy_; }
    void setBusy(bool busy);

    // Whether the paste shortcut matters now: armed, or a paste runs. Heard by
    // `onShortcutNeeded` whenever it may have changed.
    bool shortcutNeeded() const { return armed_.has_value() || busy_; }
    std::function<void(bool needed)> onShortcutNeeded;

    // Rises with every key or button press while busy: a paste stops once the user acts.
    std::uint64_t inputRevision() const { return inputRevision_; }
    void userActed() { ++inputRevision_; }

    // The user's clipboard while one of our stages is on it: what completion puts back.
    struct ClipboardSwap {
        std::vector<PasteboardItem> items;
        std::int64_t changeCount = 0;  // the clipboard's count right after our stage went on
    };
    // Whether one of our stages is on the clipboard now.
    bool stageOnClipboard() const { return clipboardSwap_.has_value(); }
    // A stage went on the clipboard: `saved` holds the user's items and the count right after it.
    void stagePut(ClipboardSwap saved) { clipboardSwap_ = std::move(saved); }
    // What to put back, once: a second call finds nothing.
    std::optional<ClipboardSwap> takeClipboardSwap() { return std::exchange(clipboardSwap_, std::nullopt); }

private:
    // The one place where armed and busy change.
    void changed();

    std::optional<PasteBundle> armed_;
    std::uint64_t arms_ = 0;
    bool busy_ = false;
    std::uint64_t inputRevision_ = 0;
    std::optional<ClipboardSwap> clipboardSwap_;
};

}  // namespace pb
