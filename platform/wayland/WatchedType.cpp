// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/WatchedType.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pb::wayland {

// Reads one type's value from each new selection without blocking. selectionChanged() drops the
// previous read and opens a pipe, advance() drains it on each turn of the loop, and finish()
// records the outcome. Until then valueFor() answers unknown; a failed, late or oversized read
// ends as known with no value.
void WatchedType::selectionChanged(std::uint64_t generation, bool offered, const std::function<bool(int)>& receive) {
    // A read of the selection before is of no use now.
    reading_.reset();
    bytes_.clear();
    generation_ = generation;
    known_ = false;
    value_.reset();
    if (!offered) {
        finish(std::nullopt);
        return;
    }
    auto pipe = Pipe::make(O_CLOEXEC | O_NONBLOCK);
    if (!pipe || !receive(pipe->write.get())) {
        finish(std::nullopt);
        return;
    }
    reading_ = std::move(pipe->read);
    deadline_ = Clock::now() + timeout_;
}

void WatchedType::addPollEntry(std::vector<pollfd>& entries) const {
    if (reading_) entries.push_back({reading_.get(), POLLIN, 0});
}

std::optional<WatchedType::Clock::time_point> WatchedType::deadline() const {
    if (!reading_) return std::nullopt;
    return deadline_;
}

void WatchedType::advance() {
    if (!reading_) return;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(reading_.get(), chunk, sizeof chunk);
        if (got > 0) {
            bytes_.append(chunk, static_cast<std::size_t>(got));
            // The limit itself still fits: with 65536, the read fails at 65537 bytes.
            if (bytes_.size() > limit_) return finish(std::nullopt);
            continue;
        }
        // End of file is the only success, and an empty value counts. The bytes move into the
        // argument before finish() clears them.
        if (got == 0) return finish(std::move(bytes_));
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return finish(std::nullopt);
        break;
    }
    // Reached only once the pipe is drained, so data already waiting is taken even past the
    // deadline.
    if (Clock::now() >= deadline_) finish(std::nullopt);
}

void WatchedType::finish(std::optional<std::string> value) {
    reading_.reset();
    bytes_.clear();
    known_ = true;
    value_ = std::move(value);
}

WatchedType::Value WatchedType::valueFor(std::uint64_t generation) const {
    if (generation != generation_ || !known_) return {};
    return {true, value_};
}

}  // namespace pb::wayland
