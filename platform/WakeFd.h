// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace pb {

// Wakes a thread that polls: an eventfd, readable once signalled until cleared.
struct WakeFd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    WakeFd() = default;
    WakeFd(const WakeFd&) = delete;
    WakeFd& operator=(const WakeFd&) = delete;
    ~WakeFd() {
        if (fd >= 0) ::close(fd);
    }
    void signal() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto ignored = ::write(fd, &one, sizeof one);
    }
    void clear() const {
        std::uint64_t count;
        [[maybe_unused]] const auto ignored = ::read(fd, &count, sizeof count);
    }
};

}  // namespace pb
