#include <chrono>

#include "bridge/Constants.h"
#include "bridge/Messages.h"
#include "bridge/PasteBridge.h"

namespace pb {

using namespace std::chrono_literals;

void PasteBridge::automaticPaste(const PasteBundle& request, const std::string& requestId,
                                 Scheduler::TimePoint deadline) {
    if (pasteboard.string(markerType) != request.id) {
        finish(requestId, std::string(message::clipboardChanged));
        return;
    }
    auto retryOr = [&](std::string_view message) {
        if (platform.scheduler.now() < deadline) {
            platform.scheduler.postToMainAfter(
                100ms, [this, request, requestId, deadline] { automaticPaste(request, requestId, deadline); });
        } else {
            finish(requestId, std::string(message));
        }
    };
    const auto front = platform.workspace.frontmostApplication();
    if (!front || front->bundleIdentifier != codexBundleID) {
        retryOr(message::bringCodexToFront);
        return;
    }
    // SEAM: composer focusing lands with destination recognition; until then
    // no composer can be focused, so the request waits out its deadline.
    const ProcessId pid = front->pid;
    const std::uint64_t revision = inputRevision;
    const std::int64_t changeCount = pasteboard.changeCount();
    if (!canContinue(pid, revision, changeCount)) {
        finish(requestId, std::string(message::destinationChanged));
        return;
    }
    retryOr(message::selectCodexComposer);
}

}  // namespace pb
