// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "destination/PasteDestination.h"
#include "execution/ExecutionState.h"
#include "execution/PasteCompletion.h"
#include "execution/StagedPaste.h"
#include "platform/Platform.h"
#include "protocol/PasteBundle.h"

namespace pb {

// A paste the host asked for: into Codex, once it is in front with its
// composer focused, retried every 0.1 s until the deadline.
class AutomaticPaste {
public:
    AutomaticPaste(ExecutionState& state, Platform platform, StagedPaste& staged, PasteCompletion& completion);

    // One attempt; later ones are scheduled by itself. The caller has set busy.
    void start(const PasteBundle& bundle, const std::string& requestId, Scheduler::TimePoint deadline);

private:
    void focused(const PasteBundle& bundle, const std::string& requestId, Scheduler::TimePoint deadline, ProcessId pid,
                 std::uint64_t revision, std::int64_t changeCount, const std::optional<PasteDestination>& snapshot);
    void retry(const PasteBundle& bundle, const std::string& requestId, Scheduler::TimePoint deadline,
               std::string_view messageAtDeadline);

    ExecutionState& state_;
    Platform platform_;
    StagedPaste& staged_;
    PasteCompletion& completion_;
};

}  // namespace pb
