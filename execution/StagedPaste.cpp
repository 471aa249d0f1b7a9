// SPDX-License-Identifier: Apache-2.0
#include "execution/StagedPaste.h"

#include <chrono>

#include "execution/Messages.h"
#include "platform/EventTaps.h"
#include "platform/Log.h"

namespace pb {

using namespace std::chrono_literals;

namespace {

long long millisecondsSince(Scheduler& scheduler, Scheduler::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
}

}  // namespace

StagedPaste::StagedPaste(ExecutionState& state, Platform platform, PasteCompletion& completion)
    : state_(state), platform_(platform), completion_(completion) {}

bool StagedPaste::canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount) {
    if (revision != state_.inputRevision) return false;
    if (changeCount != platform_.pasteboard.changeCount()) return false;
    if (!platform_.accessibility.isProcessTrusted()) return false;
    const auto front = platform_.workspace.frontmostApplication();
    return front && front->pid == pid;
}

void StagedPaste::start(const PasteBundle& pasted, const PasteDestination& destination, std::uint64_t revision,
                        const std::optional<std::string>& requestId) {
    Pasteboard& pasteboard = platform_.pasteboard;
    const std::int64_t changeCount = pasteboard.changeCount();
    if (pasteboard.string(markerType) != pasted.id) {
        completion_.finish(requestId, std::string(message::clipboardChanged));
        return;
    }
    // Codex takes screenshots as file references, except in a composer that is
    // recognisably ChatGPT's and not marked as Codex's own.
    const bool usingFileReferences =
        requestId.has_value() ||
        (destination.isCodex &&
         (destination.composer.isCodexComposer() || !destination.composer.matches(Assistant::chatGPT, false)));
    Run run{stages(pasted, destination.assistant, usingFileReferences),
            0,
            destination,
            revision,
            changeCount,
            pasteboard.items(),
            requestId,
            static_cast<std::int64_t>(pasted.files.size()),
            platform_.scheduler.now()};
    log::info("paste: %zu stage(s) of bundle %s into process %d%s", run.stages.size(), pasted.id.c_str(),
              static_cast<int>(destination.pid), usingFileReferences ? ", screenshots as file references" : "");
    pasteNext(std::move(run));
}

void StagedPaste::finish(const Run& run, const std::optional<std::string>& error, std::int64_t count) {
    log::debug("paste: finishing at +%lld ms", millisecondsSince(platform_.scheduler, run.started));
    completion_.finish(run.requestId, error, count);
}

void StagedPaste::pasteNext(Run run) {
    const ProcessId pid = run.destination.pid;
    std::optional<std::vector<PasteboardObject>> contents;
    if (run.next < run.stages.size()) contents = run.stages[run.next].contents();
    if (!contents) {
        log::warn("paste: stage %zu could not be prepared", run.next + 1);
        finish(run, std::string(message::couldNotPrepare));
        return;
    }
    if (!canContinue(pid, run.revision, run.changeCount)) {
        finish(run, std::string(message::pastingStopped));
        return;
    }
    Pasteboard& pasteboard = platform_.pasteboard;
    const bool written = pasteboard.clearAndWrite(*contents, ClipboardHistory::skip);
    run.changeCount = pasteboard.changeCount();
    state_.clipboardSwap = ExecutionState::ClipboardSwap{run.savedItems, run.changeCount};
    if (!written || !sendPaste(pid)) {
        log::warn("paste: stage %zu could not be %s", run.next + 1, written ? "pasted" : "put on the clipboard");
        finish(run, std::string(message::couldNotDeliver));
        return;
    }
    ++run.next;
    log::debug("paste: stage %zu of %zu on the clipboard and pasted at +%lld ms", run.next, run.stages.size(),
               millisecondsSince(platform_.scheduler, run.started));
    const auto pause = run.next == run.stages.size() ? 250ms : 350ms;
    platform_.scheduler.postToMainAfter(pause, [this, run = std::move(run)]() mutable { afterPause(std::move(run)); });
}

void StagedPaste::afterPause(Run run) {
    if (run.next == run.stages.size()) {
        finish(run, std::nullopt, run.imageCount);
        return;
    }
    if (!canContinue(run.destination.pid, run.revision, run.changeCount)) {
        finish(run, std::string(message::pastingStopped));
        return;
    }
    // The look-up touches no shared state; only its result comes back to the main thread.
    const Platform services = platform_;
    services.scheduler.runInBackground([this, services, run = std::move(run)]() mutable {
        auto fresh = focusedPasteDestination(services.accessibility, run.destination.pid, run.destination.application,
                                             run.destination.isCodex);
        services.scheduler.postToMain([this, run = std::move(run), fresh = std::move(fresh)]() mutable {
            if (fresh && run.destination.matches(*fresh))
                pasteNext(std::move(run));
            else
                finish(run, std::string(message::pastingStopped));
        });
    });
}

bool StagedPaste::sendPaste(ProcessId pid) {
    auto down = platform_.eventTaps.createKeyboardEvent(Key::v, true);
    if (!down) return false;
    auto up = platform_.eventTaps.createKeyboardEvent(Key::v, false);
    if (!up) return false;
    for (InputEvent* key : {&*down, &*up}) {
        // Exactly Command: a modifier left over from the source would change the shortcut.
        key->flags = event_flag::command;
        key->setIntegerField(EventField::sourceUserData, syntheticEventTag);
        platform_.eventTaps.postToPid(pid, *key);
    }
    return true;
}

}  // namespace pb
