// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "execution/ExecutionState.h"
#include "platform/Pasteboard.h"
#include "protocol/Event.h"

namespace pb {

// The end of every paste: the user's clipboard put back, the busy state
// cleared, and the one line that tells the host.
class PasteCompletion {
public:
    // `emit` writes one output line.
    PasteCompletion(ExecutionState& state, Pasteboard& pasteboard, std::function<void(const Event&)> emit);

    void finish(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                std::int64_t count = 0);
    // Puts the user's clipboard back unless someone wrote after our last stage; once.
    void restoreClipboard();
    // The line alone: a paste-result with a request id, else an error, else
    // "pasted" for one image or more. A refused paste-result may name the rule
    // that failed in `reason` (a short code; empty for none).
    void report(const std::optional<std::string>& requestId, const std::optional<std::string>& error,
                std::int64_t count, std::string_view reason = {});

private:
    ExecutionState& state_;
    Pasteboard& pasteboard_;
    std::function<void(const Event&)> emit_;
};

}  // namespace pb
