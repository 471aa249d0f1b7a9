// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "content/PasteStage.h"
#include "destination/PasteDestination.h"
#include "execution/ExecutionState.h"
#include "execution/PasteCompletion.h"
#include "platform/Platform.h"
#include "protocol/PasteBundle.h"

namespace pb {

// A staged paste: save the user's clipboard, then for each stage write it,
// send the paste keystroke, pause, and check that nothing changed before the
// next; completion puts the clipboard back. A step goes on only once the
// destination has read the stage, where the pasteboard can tell (at most 2 s).
class StagedPaste {
public:
    StagedPaste(ExecutionState& state, Platform platform, PasteCompletion& completion);

    // Whether a paste captured at (`revision`, `changeCount`) for `pid` may go
    // on: no press since, the clipboard as we left it, still trusted, `pid` in front.
    bool canContinue(ProcessId pid, std::uint64_t revision, std::int64_t changeCount);
    // Pastes `bundle` into `destination`; the result goes to completion.
    void start(const PasteBundle& bundle, const PasteDestination& destination, std::uint64_t revision,
               const std::optional<std::string>& requestId);
    // Command-V, tagged as ours, to `pid`; false when the keys cannot be made.
    bool sendPaste(ProcessId pid);

private:
    // A staged paste in flight: what each delayed step hands to the next.
    struct Run {
        std::vector<PasteStage> stages;
        std::size_t next = 0;  // the first stage not yet pasted
        PasteDestination destination;
        std::uint64_t revision = 0;
        std::int64_t changeCount = 0;  // what the next step expects to find
        std::vector<PasteboardItem> savedItems;
        std::optional<std::string> requestId;
        std::int64_t imageCount = 0;
        Scheduler::TimePoint started;
        Scheduler::TimePoint pasted;  // when the last stage's keystroke was sent
    };
    void pasteNext(Run run);
    // After the pause: on to `afterPause` once the destination has read the stage.
    void awaitRead(Run run, bool pastThePause);
    void afterPause(Run run);
    void finish(const Run& run, const std::optional<std::string>& error, std::int64_t count = 0);

    ExecutionState& state_;
    Platform platform_;
    PasteCompletion& completion_;
};

}  // namespace pb
