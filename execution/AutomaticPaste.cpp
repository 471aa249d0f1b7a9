#include <chrono>

#include "bridge/PasteBridge.h"
#include "destination/FocusComposer.h"
#include "destination/PasteApplication.h"
#include "execution/Messages.h"
#include "platform/PasteboardItem.h"

namespace pb {

using namespace std::chrono_literals;

void PasteBridge::automaticPaste(const PasteBundle& request, const std::string& requestId,
                                 Scheduler::TimePoint deadline) {
    if (pasteboard.string(markerType) != request.id) {
        finish(requestId, std::string(message::clipboardChanged));
        return;
    }
    const auto front = platform.workspace.frontmostApplication();
    if (!front || front->bundleIdentifier != codexBundleID) {
        retryAutomaticPaste(request, requestId, deadline, message::bringCodexToFront);
        return;
    }
    const ProcessId pid = front->pid;
    const std::uint64_t revision = inputRevision;
    const std::int64_t changeCount = pasteboard.changeCount();
    // Focusing may search the window for seconds: off the main thread, with copies.
    const Platform services = platform;
    services.scheduler.runInBackground([=, this] {
        std::optional<PasteDestination> snapshot;
        if (focusComposer(services.accessibility, services.scheduler, pid))
            snapshot = focusedPasteDestination(services.accessibility, pid, PasteApplication::desktop(Assistant::chatGPT),
                                               /*isCodex=*/true);
        services.scheduler.postToMain([=, this] {
            focusedForAutomaticPaste(request, requestId, deadline, pid, revision, changeCount, snapshot);
        });
    });
}

void PasteBridge::focusedForAutomaticPaste(const PasteBundle& request, const std::string& requestId,
                                           Scheduler::TimePoint deadline, ProcessId pid, std::uint64_t revision,
                                           std::int64_t changeCount, const std::optional<PasteDestination>& snapshot) {
    if (!canContinue(pid, revision, changeCount)) {
        finish(requestId, std::string(message::destinationChanged));
    } else if (snapshot) {
        paste(request, *snapshot, revision, requestId);
    } else {
        retryAutomaticPaste(request, requestId, deadline, message::selectCodexComposer);
    }
}

void PasteBridge::retryAutomaticPaste(const PasteBundle& request, const std::string& requestId,
                                      Scheduler::TimePoint deadline, std::string_view messageAtDeadline) {
    if (platform.scheduler.now() < deadline) {
        platform.scheduler.postToMainAfter(
            100ms, [this, request, requestId, deadline] { automaticPaste(request, requestId, deadline); });
    } else {
        finish(requestId, std::string(messageAtDeadline));
    }
}

}  // namespace pb
