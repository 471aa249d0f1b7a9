// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/Bytes.h"
#include "platform/FileDescriptor.h"

namespace pb::wayland {

// Reads what a selection's source writes into a pipe, up to its end.
struct PipeRead {
    enum class Outcome {
        complete,
        tooLarge,    // more than the budget: the rest left unread
        unanswered,  // the source went quiet for the idle time-out, or the pipe failed
    };
    Outcome outcome = Outcome::unanswered;
    Bytes data;

    // A source that writes nothing for `idle` costs at most that long; one that writes
    // on costs at most `budget` bytes.
    static PipeRead from(FileDescriptor pipe, std::size_t budget, std::chrono::milliseconds idle);
};

}  // namespace pb::wayland
