// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/DataControlPasteboard.h"

#include <algorithm>

#include "platform/Log.h"
#include "platform/wayland/BackgroundSelectionOwner.h"
#include "platform/wayland/MimeTypes.h"
#include "platform/wayland/PipeRead.h"

namespace pb::wayland {

Opened<DataControlPasteboard> openDataControlPasteboard(const std::optional<std::string>& display,
                                                        const DataControlLimits& limits) {
    auto loop = SelectionLoop::start(display ? display->c_str() : nullptr, limits);
    if (!loop) return Opened<DataControlPasteboard>::failed(loop.failure(), loop.code());
    return std::make_unique<DataControlPasteboard>(loop.take(), limits, display.value_or(""));
}

std::int64_t DataControlPasteboard::changeCount() {
    // Every selection the compositor made before this round trip has been reported by its end.
    loop_->roundTrip();
    return loop_->changes();
}

std::optional<std::string> DataControlPasteboard::markerNow() {
    if (watched_ != markerType) return std::nullopt;
    loop_->roundTrip();  // the selection as of now: a round trip to the compositor, not to the source
    return loop_->watchedValue().value;
}

std::optional<std::string> DataControlPasteboard::string(std::string_view type) {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->view());
}

std::optional<Bytes> DataControlPasteboard::data(std::string_view type) {
    const auto selection = loop_->selection();
    if (!selection.present) return std::nullopt;
    for (const auto& mimeType : mimeTypesHolding(type)) {
        const auto& offered = selection.mimeTypes;
        if (std::find(offered.begin(), offered.end(), mimeType) == offered.end()) continue;
        auto pipe = loop_->receive(selection.generation, mimeType);
        if (!pipe) return std::nullopt;
        auto read = PipeRead::from(std::move(*pipe), limits_.maxTransferBytes, limits_.replyTimeout);
        if (read.outcome != PipeRead::Outcome::complete) {
            log::debug("clipboard: %s from the source: %s", mimeType.c_str(),
                       read.outcome == PipeRead::Outcome::tooLarge ? "too large" : "no answer in time");
            return std::nullopt;
        }
        return typeValue(type, mimeType, read.data);
    }
    return std::nullopt;
}

std::vector<PasteboardItem> DataControlPasteboard::items() {
    const auto selection = loop_->selection();
    if (!selection.present) return {};
    OfferedTypes read;
    std::size_t budget = limits_.maxTransferBytes;
    for (const auto& mimeType : selection.mimeTypes) {
        if (isMetaFormat(mimeType)) continue;
        auto pipe = loop_->receive(selection.generation, mimeType);
        // A new selection meanwhile: what was read so far is of one that is gone.
        if (!pipe) return {};
        auto got = PipeRead::from(std::move(*pipe), budget, limits_.replyTimeout);
        // A source that stopped answering keeps what it gave so far; waiting on is no use.
        if (got.outcome == PipeRead::Outcome::unanswered) {
            log::debug("clipboard: the source stopped answering at %s; %zu type(s) kept", mimeType.c_str(), read.size());
            break;
        }
        if (got.outcome == PipeRead::Outcome::tooLarge) {
            log::debug("clipboard: %s left out: over the transfer limit", mimeType.c_str());
            continue;
        }
        budget -= got.data.size();
        read.push_back({mimeType, std::move(got.data)});
    }
    return itemsFromOffered(read);
}

bool DataControlPasteboard::clearAndWrite(const std::vector<PasteboardObject>& objects, ClipboardHistory history) {
    OfferedTypes offered = offeredFor(objects);
    if (!offered.empty() && history == ClipboardHistory::skip) addHistoryHints(offered);
    if (!loop_->setSelection(std::move(offered))) {
        log::warn("clipboard: cannot set the Wayland selection: the connection is lost");
        return false;
    }
    // Our own selection event is back by the end of this round trip: the count
    // it raised is this write's.
    const bool answered = loop_->roundTrip();
    loop_->markWritten(loop_->changes());
    return answered;
}

std::optional<std::uint64_t> DataControlPasteboard::dataReadsSince(std::int64_t changeCount) {
    loop_->roundTrip();
    return loop_->dataServedSince(changeCount);
}

void DataControlPasteboard::watch(std::string type) {
    if (watched_ == type) return;
    watched_ = type;
    loop_->watch(std::move(type));
}

bool DataControlPasteboard::knowsWatchedType() {
    loop_->roundTrip();
    return watched_ && loop_->watchedValue().known;
}

DataControlPasteboard::KeptAfterExit DataControlPasteboard::keepAfterExit() {
    loop_->roundTrip();
    auto owned = loop_->ownedSelection();
    if (!owned) return KeptAfterExit::nothingOwned;
    if (!startBackgroundSelectionOwner({display_, std::move(*owned)}, limits_.backgroundStartTimeout)) {
        log::warn("clipboard: what we own goes with us: no background process confirmed");
        return KeptAfterExit::lost;
    }
    // The selection is the new process's; readers that asked us before it took over are served here.
    loop_->awaitTransfersEnd(limits_.backgroundStartTimeout);
    log::info("clipboard: a background process of ours serves what we own");
    return KeptAfterExit::backgroundOwner;
}

}  // namespace pb::wayland
