// SPDX-License-Identifier: Apache-2.0
#include "platform/BackgroundProcess.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"

extern char** environ;

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

// The numbers the new process gets the descriptors as.
constexpr int keptFd = 3;
constexpr int readyFd = 4;

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Our environment, with the handed descriptors named in `handed` instead of any inherited naming.
std::vector<char*> environmentWith(const char* variable, std::string& handed) {
    std::vector<char*> environment;
    const std::string prefix = std::string(variable) + "=";
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) environment.push_back(*entry);
    environment.push_back(handed.data());
    environment.push_back(nullptr);
    return environment;
}

// The new process's own session, signals as a fresh program has them, "/" as its
// directory, /dev/null for the host's pipes, and of our descriptors only the two handed.
pid_t spawn(const BackgroundHandOver& handOver, int kept, int ready) {
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), kept, keptFd);
    posix_spawn_file_actions_adddup2(actions.get(), ready, readyFd);
    posix_spawn_file_actions_addclosefrom_np(actions.get(), readyFd + 1);
    posix_spawn_file_actions_addchdir_np(actions.get(), "/");
    SpawnAttributes attributes;
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &all);

    std::string handed =
        std::string(handOver.variable) + "=" + std::to_string(keptFd) + "," + std::to_string(readyFd);
    auto environment = environmentWith(handOver.variable, handed);
    std::string name = program_invocation_name, mode(handOver.modeSwitch);
    char* arguments[] = {name.data(), mode.data(), nullptr};
    // The running program's own file, even when an upgrade has replaced or removed it on disk.
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/proc/self/exe", actions.get(), attributes.get(), arguments, environment.data());
    if (failed != 0) {
        log::warn("clipboard: cannot start a background owner: %s", std::strerror(failed));
        return -1;
    }
    return pid;
}

// The one byte the new process writes once it has taken over, and then the end of
// the pipe, so that it holds nothing of ours once we go on; 0 for none by `deadline`.
char answerBy(int fd, Clock::time_point deadline) {
    char said = 0;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return said;
        pollfd answer{fd, POLLIN, 0};
        const int ready = ::poll(&answer, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return said;
        char got = 0;
        const auto count = ::read(fd, &got, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count != 1) return said;
        said = got;
    }
}

void end(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool startBackgroundProcess(const BackgroundHandOver& handOver, int kept, std::chrono::milliseconds timeout) {
    auto answer = Pipe::make(O_CLOEXEC);
    if (!answer) {
        log::warn("clipboard: cannot make a pipe for the background owner: %s", std::strerror(errno));
        return false;
    }
    // Above the numbers the new process gets them as, so that every hand-over is a
    // dup2 to another number (which clears close-on-exec) and nothing is kept in place.
    FileDescriptor keptAbove(::fcntl(kept, F_DUPFD_CLOEXEC, readyFd + 1));
    FileDescriptor readyAbove(::fcntl(answer->write.get(), F_DUPFD_CLOEXEC, readyFd + 1));
    if (!keptAbove || !readyAbove) {
        log::warn("clipboard: cannot hand descriptors to a background owner: %s", std::strerror(errno));
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    const pid_t pid = spawn(handOver, keptAbove.get(), readyAbove.get());
    if (pid < 0) return false;
    // Ours closed, a background owner that dies is an end of file at once.
    answer->write.reset();
    readyAbove.reset();
    if (answerBy(answer->read.get(), deadline) == 'y') return true;
    log::warn("clipboard: the background owner gave up or said nothing within %lld ms",
              static_cast<long long>(timeout.count()));
    end(pid);
    return false;
}

std::optional<HandedDescriptors> handedDescriptors(const char* variable) {
    const char* value = std::getenv(variable);
    if (!value) return std::nullopt;
    const std::string_view text(value);
    int kept = -1, ready = -1;
    const auto first = std::from_chars(text.data(), text.data() + text.size(), kept);
    if (first.ec != std::errc() || first.ptr == text.data() + text.size() || *first.ptr != ',') return std::nullopt;
    const auto second = std::from_chars(first.ptr + 1, text.data() + text.size(), ready);
    if (second.ec != std::errc() || second.ptr != text.data() + text.size()) return std::nullopt;
    // Never the standard streams, which are no hand-over of ours.
    if (kept <= STDERR_FILENO || ready <= STDERR_FILENO || kept == ready) return std::nullopt;
    struct stat info {};
    if (::fstat(kept, &info) != 0 || ::fstat(ready, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
    return HandedDescriptors{FileDescriptor(kept), FileDescriptor(ready)};
}

void sayTakenOver(FileDescriptor& ready) {
    const char yes = 'y';
    [[maybe_unused]] auto written = ::write(ready.get(), &yes, 1);
    ready.reset();
}

}  // namespace pb
