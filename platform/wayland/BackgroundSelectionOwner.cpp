// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/BackgroundSelectionOwner.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/wayland/PipeRead.h"
#include "platform/wayland/SelectionLoop.h"

extern char** environ;

namespace pb::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// Names the descriptors a background owner is handed: "SELECTION,READY".
constexpr char handedVariable[] = "PASTE_BRIDGE_KEPT_SELECTION";
constexpr int selectionFd = 3;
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
std::vector<char*> environmentWith(std::string& handed) {
    std::vector<char*> environment;
    const std::string prefix = std::string(handedVariable) + "=";
    for (char** entry = environ; entry && *entry; ++entry)
        if (!std::string_view(*entry).starts_with(prefix)) environment.push_back(*entry);
    environment.push_back(handed.data());
    environment.push_back(nullptr);
    return environment;
}

// The new process's own session, signals as a fresh program has them, "/" as its
// directory, /dev/null for the host's pipes, and of our descriptors only the two handed.
pid_t spawnOwner(int selection, int ready) {
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), selection, selectionFd);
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

    std::string handed = std::string(handedVariable) + "=" + std::to_string(selectionFd) + "," + std::to_string(readyFd);
    auto environment = environmentWith(handed);
    std::string name = program_invocation_name, mode(backgroundSelectionOwnerSwitch);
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

// The one byte the new process writes once it serves the selection, and then the
// end of the pipe; 0 for none by `deadline`.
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

struct Handed {
    FileDescriptor selection;
    FileDescriptor ready;
};

// The descriptors our starter named, when the environment names two of them as it would.
std::optional<Handed> handedDescriptors() {
    const char* value = std::getenv(handedVariable);
    if (!value) return std::nullopt;
    const std::string_view text(value);
    int selection = -1, ready = -1;
    const auto first = std::from_chars(text.data(), text.data() + text.size(), selection);
    if (first.ec != std::errc() || first.ptr == text.data() + text.size() || *first.ptr != ',') return std::nullopt;
    const auto second = std::from_chars(first.ptr + 1, text.data() + text.size(), ready);
    if (second.ec != std::errc() || second.ptr != text.data() + text.size()) return std::nullopt;
    // Never the standard streams, which are no hand-over of ours.
    if (selection <= STDERR_FILENO || ready <= STDERR_FILENO || selection == ready) return std::nullopt;
    struct stat info {};
    if (::fstat(selection, &info) != 0 || ::fstat(ready, &info) != 0 || !S_ISFIFO(info.st_mode)) return std::nullopt;
    return Handed{FileDescriptor(selection), FileDescriptor(ready)};
}

std::vector<std::string> sortedNames(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Whether the selection is still the one our starter served: the same types, and
// the same bytes under the smallest of them (the starter serves it until we answer).
// Anyone else's copy meanwhile is the user's newer one, never ours to replace.
bool stillTheStarters(SelectionLoop& loop, const KeptSelection& kept, const DataControlLimits& limits) {
    const auto selection = loop.selection();
    if (!selection.present || kept.offered.empty()) return false;
    std::vector<std::string> names;
    for (const auto& type : kept.offered) names.push_back(type.mimeType);
    if (sortedNames(selection.mimeTypes) != sortedNames(names)) return false;
    const auto smallest = std::min_element(kept.offered.begin(), kept.offered.end(),
                                           [](const Offered& a, const Offered& b) { return a.data.size() < b.data.size(); });
    auto pipe = loop.receive(selection.generation, smallest->mimeType);
    if (!pipe) return false;
    const auto read = PipeRead::from(std::move(*pipe), smallest->data.size(), limits.replyTimeout);
    return read.outcome == PipeRead::Outcome::complete && read.data == smallest->data;
}

}  // namespace

bool startBackgroundSelectionOwner(const KeptSelection& kept, std::chrono::milliseconds timeout) {
    auto sealed = sealKeptSelection(kept);
    if (!sealed) {
        log::warn("clipboard: cannot hand what we own to a background owner: %s", sealed.failure().c_str());
        return false;
    }
    auto answer = Pipe::make(O_CLOEXEC);
    if (!answer) {
        log::warn("clipboard: cannot make a pipe for the background owner: %s", std::strerror(errno));
        return false;
    }
    // Above the numbers the new process gets them as, so that every hand-over is a
    // dup2 to another number (which clears close-on-exec) and nothing is kept in place.
    FileDescriptor selectionAbove(::fcntl(sealed->get(), F_DUPFD_CLOEXEC, readyFd + 1));
    FileDescriptor readyAbove(::fcntl(answer->write.get(), F_DUPFD_CLOEXEC, readyFd + 1));
    if (!selectionAbove || !readyAbove) {
        log::warn("clipboard: cannot hand descriptors to a background owner: %s", std::strerror(errno));
        return false;
    }
    const auto deadline = Clock::now() + timeout;
    const pid_t pid = spawnOwner(selectionAbove.get(), readyAbove.get());
    if (pid < 0) return false;
    // Ours closed, a background owner that dies is an end of file at once.
    answer->write.reset();
    readyAbove.reset();
    const char said = answerBy(answer->read.get(), deadline);
    if (said == 'y') return true;
    log::warn("clipboard: the background owner gave up or said nothing within %lld ms",
              static_cast<long long>(timeout.count()));
    end(pid);
    return false;
}

std::optional<int> serveKeptSelectionIfAsked(std::span<const std::string_view> arguments) {
    if (arguments.empty() || arguments.front() != backgroundSelectionOwnerSwitch) return std::nullopt;
    auto handed = handedDescriptors();
    if (!handed) {
        log::warn("background owner: not started by paste-bridge (%s names no hand-over); nothing done", handedVariable);
        return 1;
    }
    auto kept = openKeptSelection(handed->selection.get());
    if (!kept) {
        log::warn("background owner: the handed selection is unusable: %s; nothing done", kept.failure().c_str());
        return 1;
    }
    handed->selection.reset();  // the mapping stays
    // Nobody's terminal or pipe is ours to die of.
    for (int ignored : {SIGPIPE, SIGHUP, SIGINT}) ::signal(ignored, SIG_IGN);
    const DataControlLimits limits;
    auto loop = SelectionLoop::start(kept->display.empty() ? nullptr : kept->display.c_str(), limits);
    if (!loop) {
        log::warn("background owner: %s; nothing done", loop.failure().c_str());
        return 1;
    }
    if (!stillTheStarters(*loop, *kept, limits)) {
        log::info("background owner: the selection is no longer our starter's; nothing done");
        return 1;
    }
    if (!loop->setSelection(kept->offered) || !loop->roundTrip() || !loop->ownedSelection()) {
        log::info("background owner: the selection did not become ours");
        return 1;
    }
    const char yes = 'y';
    // A starter gone meanwhile is no reason to leave: the selection is ours to keep now.
    [[maybe_unused]] auto written = ::write(handed->ready.get(), &yes, 1);
    handed->ready.reset();
    log::info("background owner: serving until another client's selection replaces ours");
    loop->serveUntilReplaced();
    return 0;
}

}  // namespace pb::wayland
