// SPDX-License-Identifier: Apache-2.0
#include "execution/PasteCompletion.h"

#include "platform/Log.h"

namespace pb {

// Ends a paste in a fixed order: the clipboard goes back, the busy state clears, then at most one
// event leaves through `emit_`. The state and pasteboard are held by reference and must outlive
// this object.
PasteCompletion::PasteCompletion(ExecutionState& state, Pasteboard& pasteboard, std::function<void(const Event&)> emit)
    : state_(state), pasteboard_(pasteboard), emit_(std::move(emit)) {}

void PasteCompletion::restoreClipboard() {
    // No swap means nothing to put back, as when a paste ends before its first stage is written.
    auto swap = state_.takeClipboardSwap();
    if (!swap) return;
    ExecutionState::ClipboardSwap& saved = *swap;
    // Anyone who wrote after our last stage keeps their contents.
    if (pasteboard_.changeCount() != saved.changeCount) {
        log::info("paste: the clipboard changed after our last stage; it is left as it is");
        return;
    }
    std::vector<PasteboardObject> objects(std::make_move_iterator(saved.items.begin()),
                                          std::make_move_iterator(saved.items.end()));
    // Stages go out with `skip`, the user's own contents with `record`. A failed write is only
    // logged and leaves the reported result unchanged.
    if (!pasteboard_.clearAndWrite(objects, ClipboardHistory::record)) log::warn("paste: the user's clipboard could not be put back");
}

void PasteCompletion::finish(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                             std::int64_t count) {
    restoreClipboard();
    // Cleared before the report, so anything `emit_` sets off finds the paste over.
    state_.setBusy(false);
    if (error)
        log::info("paste: ended: %s", error->c_str());
    else
        log::info("paste: ended, %lld image(s)", static_cast<long long>(count));
    report(requestId, error, count);
}

void PasteCompletion::report(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                             std::int64_t count, std::string_view reason) {
    // A request id gets an answer even for a count of 0; without one, success with 0 images emits
    // nothing.
    if (requestId) {
        Event line;
        line.add("type", std::string("paste-result")).add("requestId", *requestId).add("success", !error);
        line.add("count", count);
        if (error) line.add("message", *error);
        if (error && !reason.empty()) line.add("reason", std::string(reason));
        emit_(line);
    } else if (error) {
        emit_(Event().add("type", std::string("error")).add("message", *error));
    } else if (count >= 1) {
        emit_(Event().add("type", std::string("pasted")).add("count", count));
    }
}

}  // namespace pb
