// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Opened.h"
#include "platform/Pasteboard.h"
#include "platform/wayland/DataControlLimits.h"
#include "platform/wayland/SelectionLoop.h"

namespace pb::wayland {

// The Wayland selection (the clipboard) as a pasteboard, through the data-control
// protocol: no window and no focus needed, unlike wl_data_device. A SelectionLoop
// owns the connection; reads wait on their pipe here, on the caller's thread, so
// a slow source never holds up what we serve.
//
// The compositor empties the selection when its source goes: what we own outlives
// us only through keepAfterExit.
class DataControlPasteboard : public Pasteboard {
public:
    // `display` as it was connected to; empty for WAYLAND_DISPLAY.
    DataControlPasteboard(std::unique_ptr<SelectionLoop> loop, const DataControlLimits& limits, std::string display)
        : loop_(std::move(loop)), limits_(limits), display_(std::move(display)) {}

    // Rises with every selection event, ours included.
    std::int64_t changeCount() override;
    std::optional<std::string> string(std::string_view type) override;
    std::optional<Bytes> data(std::string_view type) override;
    std::vector<PasteboardItem> items() override;
    bool clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) override;
    // From what our source served whole; any reader counts, our own reads too.
    std::optional<std::uint64_t> dataReadsSince(std::int64_t changeCount) override;
    // From the marker watch (`watch(markerType)`); nothing without one.
    std::optional<std::string> markerNow() override;

    // Keeps `type` known for every selection from now on (WatchedType).
    void watch(std::string type);
    // True once the watch has read the current selection (for tests).
    bool knowsWatchedType();

    // What became of the selection we owned, once we are gone.
    enum class KeptAfterExit {
        nothingOwned,     // another client's selection, or none: nothing of ours to keep
        backgroundOwner,  // our background owner (BackgroundSelectionOwner.h) serves it until another client's replaces it
        lost,             // no background owner confirmed: it goes with us
    };
    // Keeps what we own served after this process ends; returns once that is in place.
    KeptAfterExit keepAfterExit();

    // "ext_data_control_manager_v1" or "zwlr_data_control_manager_v1".
    std::string_view protocol() const { return loop_->protocol(); }

private:
    std::unique_ptr<SelectionLoop> loop_;
    DataControlLimits limits_;
    std::string display_;
    std::optional<std::string> watched_;
};

// The clipboard of the compositor at `display` (none: WAYLAND_DISPLAY), or why
// there is none: no compositor, or one that offers no data-control (GNOME's
// Mutter, Weston), where a Wayland clipboard needs a focused window instead.
Opened<DataControlPasteboard> openDataControlPasteboard(const std::optional<std::string>& display = std::nullopt,
                                                        const DataControlLimits& limits = {});

}  // namespace pb::wayland
