// SPDX-License-Identifier: Apache-2.0
#include "execution/StagedPaste.h"

#include <algorithm>
#include <chrono>
#include <variant>

#include "execution/Messages.h"
#include "platform/EventTaps.h"
#include "platform/Log.h"

namespace pb {

using namespace std::chrono_literals;

namespace {

// A loaded application may read the clipboard well after the pause; without
// waiting for its read it would get the next stage, or the user's own item
// back (screenshots pasted twice). The bound keeps a destination that never
// reads from holding the user's clipboard.
constexpr auto readBound = 2s;
constexpr auto readPoll = 20ms;

// The reads that show the destination has taken the stage just pasted: the
// page's own, after any its browser makes on the key alone.
std::uint64_t readsOfAPaste(const PasteStage& stage, const PasteApplication& application) {
    const bool text = std::holds_alternative<PasteStage::Notes>(stage.alternative());
    return text && application.readsTextOnThePasteKey() ? 2 : 1;
}

long long millisecondsSince(Scheduler& scheduler, Scheduler::TimePoint start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(scheduler.now() - start).count();
}

}  // namespace

StagedPaste::StagedPaste(ExecutionState& state, Platform platform, PasteCompletion& completion)
    : state_(state), platform_(platform), completion_(completion) {}

bool StagedPaste::canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount) {
    if (revision != state_.inputRevision()) {
        log::info("paste: stopping: the user pressed a key or a button (input %llu -> %llu)",
                  static_cast<unsigned long long>(revision), static_cast<unsigned long long>(state_.inputRevision()));
        return false;
    }
    if (const std::int64_t now = platform_.pasteboard.changeCount(); changeCount != now) {
        log::info("paste: stopping: the clipboard changed (change count %lld -> %lld)",
                  static_cast<long long>(changeCount), static_cast<long long>(now));
        return false;
    }
    if (!platform_.accessibility.isProcessTrusted()) {
        log::info("paste: stopping: accessibility is no longer trusted");
        return false;
    }
    const auto front = platform_.workspace.frontmostApplication();
    if (!front || front->pid != pid) {
        log::info("paste: stopping: the front application changed (process %d -> %d)", static_cast<int>(pid),
                  front ? static_cast<int>(front->pid) : 0);
        return false;
    }
    return true;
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
            platform_.scheduler.now(),
            {}};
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
    state_.stagePut(ExecutionState::ClipboardSwap{run.savedItems, run.changeCount});
    if (!written || !sendPaste(pid)) {
        log::warn("paste: stage %zu could not be %s", run.next + 1, written ? "pasted" : "put on the clipboard");
        finish(run, std::string(message::couldNotDeliver));
        return;
    }
    ++run.next;
    run.pasted = platform_.scheduler.now();
    log::debug("paste: stage %zu of %zu on the clipboard and pasted at +%lld ms", run.next, run.stages.size(),
               millisecondsSince(platform_.scheduler, run.started));
    const auto pause = run.next == run.stages.size() ? 250ms : 350ms;
    platform_.scheduler.postToMainAfter(pause,
                                        [this, run = std::move(run)]() mutable { awaitRead(std::move(run), false); });
}

void StagedPaste::awaitRead(Run run, bool pastThePause) {
    Scheduler& scheduler = platform_.scheduler;
    // None: the pasteboard cannot tell, or the stage is no longer there to be read.
    const auto reads = platform_.pasteboard.dataReadsSince(run.changeCount);
    const std::optional<bool> read =
        reads ? std::optional(*reads >= readsOfAPaste(run.stages[run.next - 1], run.destination.application))
              : std::nullopt;
    const auto waited = scheduler.now() - run.pasted;
    if (read == false && waited < readBound) {
        const auto delay = std::min<Scheduler::Duration>(readPoll, readBound - waited);
        scheduler.postToMainAfter(delay, [this, run = std::move(run)]() mutable { awaitRead(std::move(run), true); });
        return;
    }
    const long long afterPaste = millisecondsSince(scheduler, run.pasted);
    if (reads) log::debug("paste: stage %zu read %llu time(s) by +%lld ms", run.next,
                          static_cast<unsigned long long>(*reads), afterPaste);
    if (read == false)
        log::warn("paste: stage %zu not read by the destination within %lld ms of its paste; going on", run.next,
                  afterPaste);
    else if (read == true && pastThePause)
        log::info("paste: stage %zu read by the destination only after %lld ms", run.next, afterPaste);
    afterPause(std::move(run));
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
        const auto lookUp = [&] {
            return focusedPasteDestination(services.accessibility, run.destination.pid, run.destination.application,
                                           run.destination.isCodex);
        };
        // A browser still busy with the image just pasted may miss the messaging time-out: no answer is
        // not a changed destination, so it is asked once more before the paste stops.
        auto fresh = lookUp();
        if (!fresh) fresh = lookUp();
        services.scheduler.postToMain([this, run = std::move(run), fresh = std::move(fresh)]() mutable {
            const auto difference = fresh ? run.destination.differenceFrom(*fresh)
                                          : std::optional<std::string>("no composer of ours has focus");
            if (!difference) {
                pasteNext(std::move(run));
                return;
            }
            log::info("paste: stopping after stage %zu: %s", run.next, difference->c_str());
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
