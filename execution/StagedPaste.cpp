#include <chrono>

#include "bridge/Constants.h"
#include "bridge/Messages.h"
#include "bridge/PasteBridge.h"
#include "execution/PasteShortcut.h"

namespace pb {

using namespace std::chrono_literals;

bool PasteBridge::canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount) {
    if (revision != inputRevision) return false;
    if (changeCount != pasteboard.changeCount()) return false;
    if (!platform.accessibility.isProcessTrusted()) return false;
    const auto front = platform.workspace.frontmostApplication();
    return front && front->pid == pid;
}

void PasteBridge::paste(const PasteBundle& pasted, const PasteDestination& destination, std::uint64_t revision,
                        const std::optional<std::string>& requestId) {
    const std::int64_t changeCount = pasteboard.changeCount();
    if (pasteboard.string(markerType) != pasted.id) {
        finish(requestId, std::string(message::clipboardChanged));
        return;
    }
    // Codex takes screenshots as file references, except in a composer that is
    // recognisably ChatGPT's and not marked as Codex's own.
    const bool usingFileReferences =
        requestId.has_value() ||
        (destination.isCodex &&
         (destination.composer.isCodexComposer() || !destination.composer.matches(Assistant::chatGPT, false)));
    PasteRun run{stages(pasted, destination.assistant, usingFileReferences),
                 0,
                 destination,
                 revision,
                 changeCount,
                 pasteboard.items(),
                 requestId,
                 static_cast<std::int64_t>(pasted.files.size())};
    pasteNext(std::move(run));
}

void PasteBridge::pasteNext(PasteRun run) {
    const ProcessId pid = run.destination.pid;
    std::optional<std::vector<PasteboardObject>> contents;
    if (run.next < run.stages.size()) contents = run.stages[run.next].contents();
    if (!contents) {
        finish(run.requestId, std::string(message::couldNotPrepare));
        return;
    }
    if (!canContinue(pid, run.revision, run.changeCount)) {
        finish(run.requestId, std::string(message::pastingStopped));
        return;
    }
    const bool written = pasteboard.clearAndWrite(*contents, ClipboardHistory::skip);
    run.changeCount = pasteboard.changeCount();
    clipboardSwap = ClipboardSwap{run.savedItems, run.changeCount};
    if (!written || !sendPaste(pid)) {
        finish(run.requestId, std::string(message::couldNotDeliver));
        return;
    }
    ++run.next;
    const auto pause = run.next == run.stages.size() ? 250ms : 350ms;
    platform.scheduler.postToMainAfter(pause, [this, run = std::move(run)]() mutable { afterPause(std::move(run)); });
}

void PasteBridge::afterPause(PasteRun run) {
    if (run.next == run.stages.size()) {
        finish(run.requestId, std::nullopt, run.imageCount);
        return;
    }
    if (!canContinue(run.destination.pid, run.revision, run.changeCount)) {
        finish(run.requestId, std::string(message::pastingStopped));
        return;
    }
    // The look-up touches no bridge state; only its result comes back to the main thread.
    const Platform services = platform;
    services.scheduler.runInBackground([this, services, run = std::move(run)]() mutable {
        auto fresh = focusedPasteDestination(services.accessibility, run.destination.pid, run.destination.application,
                                             run.destination.isCodex);
        services.scheduler.postToMain([this, run = std::move(run), fresh = std::move(fresh)]() mutable {
            if (fresh && run.destination.matches(*fresh))
                pasteNext(std::move(run));
            else
                finish(run.requestId, std::string(message::pastingStopped));
        });
    });
}

bool PasteBridge::sendPaste(ProcessId pid) {
    auto down = platform.eventTaps.createKeyboardEvent(Key::v, true);
    if (!down) return false;
    auto up = platform.eventTaps.createKeyboardEvent(Key::v, false);
    if (!up) return false;
    for (InputEvent* key : {&*down, &*up}) {
        // Exactly Command: a modifier left over from the source would change the shortcut.
        key->flags = event_flag::command;
        key->setIntegerField(EventField::sourceUserData, syntheticEventTag);
        platform.eventTaps.postToPid(pid, *key);
    }
    return true;
}

}  // namespace pb
