// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileDescriptor.h"

namespace pb::wayland {

// Knows one type's value for each selection as it comes, so that nobody has to
// wait on a source that may be slow or hung to learn it: the loop thread reads it
// from every new selection through a non-blocking pipe it polls with the rest.
// Used from the loop thread only.
class WatchedType {
public:
    using Clock = std::chrono::steady_clock;
    WatchedType(std::string type, std::chrono::milliseconds timeout, std::size_t limit)
        : type_(std::move(type)), timeout_(timeout), limit_(limit) {}

    const std::string& type() const { return type_; }
    // A new selection, `generation`; `receive` asks its source to write the type into
    // the descriptor given (false when it cannot). None offered: known absent at once.
    void selectionChanged(std::uint64_t generation, bool offered, const std::function<bool(int)>& receive);
    // The pipe to poll for reading while a read is under way.
    void addPollEntry(std::vector<pollfd>& entries) const;
    // When the read under way gives up, if one is.
    std::optional<Clock::time_point> deadline() const;
    // Takes what the source has written; ends the read at its end, over the limit or past the time-out.
    void advance();

    struct Value {
        bool known = false;                // false while still being read, or for another selection
        std::optional<std::string> value;  // none: not offered, not answered in time, or too long
    };
    Value valueFor(std::uint64_t generation) const;

private:
    void finish(std::optional<std::string> value);

    std::string type_;
    std::chrono::milliseconds timeout_;
    std::size_t limit_;
    std::uint64_t generation_ = 0;
    bool known_ = false;
    std::optional<std::string> value_;
    FileDescriptor reading_;
    std::string bytes_;
    Clock::time_point deadline_{};
};

}  // namespace pb::wayland
