// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <list>
#include <vector>

#include "platform/Bytes.h"
#include "platform/FileDescriptor.h"

namespace pb::wayland {

// What we serve, written to each reader's descriptor as fast as it takes it and
// never waiting for it: the descriptors are non-blocking and the owner's loop polls
// them. A reader that closes early or takes nothing for the stalled time-out is
// dropped. Used from one thread, which must block SIGPIPE (a closed reader then
// costs an EPIPE, never the process).
class OutgoingTransfers {
public:
    explicit OutgoingTransfers(std::chrono::milliseconds stalledTimeout) : stalledTimeout_(stalledTimeout) {}

    // `finished` runs once every byte was written and the descriptor closed.
    void start(FileDescriptor reader, Bytes data, std::function<void()> finished);
    // One entry per transfer waiting for its reader, to poll for writing.
    void addPollEntries(std::vector<pollfd>& entries) const;
    // Writes what each reader takes now; ends the finished, failed and stalled ones.
    void advance();
    bool empty() const { return transfers_.empty(); }

private:
    using Clock = std::chrono::steady_clock;
    struct Transfer {
        FileDescriptor reader;
        Bytes data;
        std::size_t offset = 0;
        std::function<void()> finished;
        Clock::time_point lastProgress;
    };
    enum class Step { more, done, failed };
    Step write(Transfer& transfer);

    std::chrono::milliseconds stalledTimeout_;
    std::list<Transfer> transfers_;
    std::vector<std::uint8_t> piece_;
};

}  // namespace pb::wayland
