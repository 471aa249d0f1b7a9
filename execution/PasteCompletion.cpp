#include "bridge/PasteBridge.h"

namespace pb {

void PasteBridge::restoreClipboard() {
    if (!clipboardSwap) return;
    // Taken before anything else, so a second call finds nothing to do.
    ClipboardSwap saved = std::move(*clipboardSwap);
    clipboardSwap.reset();
    // Anyone who wrote after our last stage keeps their contents.
    if (pasteboard.changeCount() != saved.changeCount) return;
    std::vector<PasteboardObject> objects(std::make_move_iterator(saved.items.begin()),
                                          std::make_move_iterator(saved.items.end()));
    pasteboard.clearAndWrite(objects, ClipboardHistory::record);
}

void PasteBridge::finish(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                         std::int64_t count) {
    restoreClipboard();
    busy = false;
    report(requestId, error, count);
}

void PasteBridge::report(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                         std::int64_t count) {
    if (requestId) {
        Event line;
        line.add("type", std::string("paste-result")).add("requestId", *requestId).add("success", !error);
        line.add("count", count);
        if (error) line.add("message", *error);
        emit(line);
    } else if (error) {
        emit(Event().add("type", std::string("error")).add("message", *error));
    } else if (count >= 1) {
        emit(Event().add("type", std::string("pasted")).add("count", count));
    }
}

}  // namespace pb
