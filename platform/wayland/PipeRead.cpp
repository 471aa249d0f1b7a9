// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/PipeRead.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace pb::wayland {

// Drains a pipe by polling and reading in turn until the writer closes it, the budget is passed or
// the source goes quiet. The result starts as unanswered, so an early return on failure needs no
// outcome set. Bytes are handed over only on a complete read; a partial one is discarded.
PipeRead PipeRead::from(FileDescriptor pipe, std::size_t budget, std::chrono::milliseconds idle) {
    using Clock = std::chrono::steady_clock;
    PipeRead read;
    const int flags = ::fcntl(pipe.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe.get(), F_SETFL, flags | O_NONBLOCK) < 0) return read;
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t chunk = 64 * 1024;
    auto deadline = Clock::now() + idle;
    for (;;) {
        // Rounded up, so that a last 0.4 ms polls for 1 ms instead of counting as run out.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return read;
        pollfd readable{pipe.get(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return read;
        if (ready == 0) return read;
        // One more byte than the budget tells an over-long source from one that fits.
        const std::size_t remaining = budget - std::min(budget, bytes.size());
        // With a budget of 10 and 10 bytes read, room is 1: an end of file there means complete,
        // an 11th byte tooLarge.
        const std::size_t room = remaining < chunk ? remaining + 1 : chunk;
        const std::size_t size = bytes.size();
        bytes.resize(size + room);
        const ssize_t got = ::read(pipe.get(), bytes.data() + size, room);
        if (got < 0) {
            bytes.resize(size);
            if (errno == EINTR || errno == EAGAIN) continue;
            return read;
        }
        bytes.resize(size + static_cast<std::size_t>(got));
        if (got == 0) break;
        if (bytes.size() > budget) {
            read.outcome = Outcome::tooLarge;
            return read;
        }
        deadline = Clock::now() + idle;
    }
    read.outcome = Outcome::complete;
    read.data = Bytes(std::move(bytes));
    return read;
}

}  // namespace pb::wayland
