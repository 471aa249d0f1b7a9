// SPDX-License-Identifier: Apache-2.0
#include "execution/AutomaticPaste.h"

#include <chrono>

#include "destination/FocusComposer.h"
#include "destination/PasteApplication.h"
#include "execution/Messages.h"
#include "platform/Log.h"

namespace pb {

using namespace std::chrono_literals;

// Carries a requested paste through repeated attempts. start() checks the clipboard marker and the
// front application, a background task looks for the composer, and focused() takes the result back
// on the main thread, where the paste is handed to the staged paste, tried again or finished. Only
// another application in front or a missing composer leads to a retry; a changed marker or a
// failed canContinue() ends the request at once.
AutomaticPaste::AutomaticPaste(ExecutionState& state, Platform platform, StagedPaste& staged,
                               PasteCompletion& completion)
    : state_(state), platform_(platform), staged_(staged), completion_(completion) {}

void AutomaticPaste::start(const PasteBundle& request, const std::string& requestId, Scheduler::TimePoint deadline) {
    if (platform_.pasteboard.string(markerType) != request.id) {
        completion_.finish(requestId, std::string(message::clipboardChanged));
        return;
    }
    const auto front = platform_.workspace.frontmostApplication();
    if (!front || front->bundleIdentifier != codexBundleID) {
        retry(request, requestId, deadline, message::bringCodexToFront);
        return;
    }
    const ProcessId pid = front->pid;
    const std::uint64_t revision = state_.inputRevision();
    // Taken with the pid before the search, so that focused() can tell whether anything moved
    // meanwhile; each attempt takes fresh values.
    const std::int64_t changeCount = platform_.pasteboard.changeCount();
    // Focusing may search the window for seconds: off the main thread, with copies.
    const Platform services = platform_;
    // The copy capture matters: request and requestId are references that may be gone when the
    // task runs.
    services.scheduler.runInBackground([=, this] {
        std::optional<PasteDestination> snapshot;
        if (focusComposer(services.accessibility, services.scheduler, pid))
            snapshot = focusedPasteDestination(services.accessibility, pid, PasteApplication::desktop(Assistant::chatGPT),
                                               /*isCodex=*/true);
        services.scheduler.postToMain(
            [=, this] { focused(request, requestId, deadline, pid, revision, changeCount, snapshot); });
    });
}

void AutomaticPaste::focused(const PasteBundle& request, const std::string& requestId, Scheduler::TimePoint deadline,
                             ProcessId pid, std::uint64_t revision, std::int64_t changeCount,
                             const std::optional<PasteDestination>& snapshot) {
    if (!staged_.canContinue(pid, revision, changeCount)) {
        completion_.finish(requestId, std::string(message::destinationChanged));
    } else if (snapshot) {
        staged_.start(request, *snapshot, revision, requestId);
    } else {
        retry(request, requestId, deadline, message::selectCodexComposer);
    }
}

void AutomaticPaste::retry(const PasteBundle& request, const std::string& requestId, Scheduler::TimePoint deadline,
                           std::string_view messageAtDeadline) {
    // The deadline is tested only after a failed attempt: one failing 50 ms before it still gets
    // another start about 50 ms after it.
    if (platform_.scheduler.now() < deadline) {
        log::debug("paste: automatic paste not yet possible (%.*s); trying again", static_cast<int>(messageAtDeadline.size()),
                   messageAtDeadline.data());
        // The message is left out, since the next attempt finds its own cause.
        platform_.scheduler.postToMainAfter(100ms,
                                            [this, request, requestId, deadline] { start(request, requestId, deadline); });
    } else {
        completion_.finish(requestId, std::string(messageAtDeadline));
    }
}

}  // namespace pb
