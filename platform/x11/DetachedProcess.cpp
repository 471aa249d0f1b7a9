// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/DetachedProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/FileDescriptor.h"
#include "platform/Log.h"

namespace pb::x11 {

namespace {

// Runs a callback in a process made by two forks and learns through a one-byte pipe whether it got
// going. runDetached makes the pipe, forks, reaps the short-lived middle process and waits for the
// byte. The child goes through becomeDetached, which forks again, sheds inherited descriptors and
// signal handlers, sends the answer of `confirm` and runs `serve` after a yes. This constant sizes
// the fixed array of descriptors that survive, the answer pipe included.
constexpr std::size_t mostKept = 8;

// Closes every descriptor from 3 up except those in `kept` (sorted here: no
// allocation after the fork).
void closeAllBut(std::array<int, mostKept> kept, std::size_t count) {
    // An insertion sort in place: the single pass below needs ascending order to close the gaps
    // between kept descriptors.
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && kept[j - 1] > kept[j]; --j) std::swap(kept[j - 1], kept[j]);
    unsigned from = 3;
    // With 5 and 9 kept, this closes 3 to 4, then 6 to 8, and the last call closes 10 and up.
    for (std::size_t i = 0; i < count; ++i) {
        const int fd = kept[i];
        // Skips duplicates, negative values and the standard streams, none of which may move
        // `from` backwards.
        if (fd < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
}

// Both ways out use _exit, so the host's exit handlers and buffered output do not run a second
// time in the copy.
[[noreturn]] void becomeDetached(const std::vector<int>& keep, FileDescriptor answer, const std::function<bool()>& confirm,
                                 const std::function<void()>& serve) {
    // The grandchild is adopted by init, so nobody has to wait for it, and it
    // leaves the host's session and pipes.
    ::setsid();
    // A failed fork (-1) exits here too. The pipe then closes without a byte, which the parent
    // takes as unconfirmed.
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
    }
    std::array<int, mostKept> kept{};
    std::size_t count = 0;
    // Stops at seven so that the last slot stays free for the answer pipe, which must survive
    // closeAllBut.
    for (int fd : keep)
        if (count + 1 < mostKept) kept[count++] = fd;
    kept[count++] = answer.get();
    closeAllBut(kept, count);
    [[maybe_unused]] auto changed = ::chdir("/");
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGINT, SIG_IGN);
    // The bridge's job-control handlers wake a main loop this process does not run.
    for (int stop : {SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(stop, SIG_DFL);
    const char said = confirm() ? 'y' : 'n';
    [[maybe_unused]] auto written = ::write(answer.get(), &said, 1);
    answer.reset();
    if (said == 'y') serve();
    ::_exit(0);
}

}  // namespace

Detached runDetached(const std::vector<int>& keep, const std::function<bool()>& confirm,
                     const std::function<void()>& serve, std::chrono::milliseconds timeout) {
    auto ready = Pipe::make(O_CLOEXEC);
    if (!ready) {
        log::warn("background process: cannot make a pipe: %s", std::strerror(errno));
        return Detached::notStarted;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        log::warn("background process: cannot fork: %s", std::strerror(errno));
        return Detached::notStarted;
    }
    if (child == 0) {
        ready->read.reset();
        becomeDetached(keep, std::move(ready->write), confirm, serve);
    }
    // While we held a write end ourselves, the death of the new process would not show as end of
    // file, and poll would sit out the whole timeout.
    ready->write.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Stays 'n' on a timeout, a failed poll or an end of file without a byte, so silence counts as
    // a no.
    char said = 'n';
    pollfd answer{ready->read.get(), POLLIN, 0};
    if (::poll(&answer, 1, static_cast<int>(timeout.count())) == 1) [[maybe_unused]] auto got = ::read(answer.fd, &said, 1);
    if (said != 'y') log::warn("background process: it did not confirm within %lld ms", static_cast<long long>(timeout.count()));
    return said == 'y' ? Detached::confirmed : Detached::unconfirmed;
}

}  // namespace pb::x11
