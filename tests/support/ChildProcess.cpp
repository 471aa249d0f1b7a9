// SPDX-License-Identifier: Apache-2.0
#include "tests/support/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

// Starts programs with posix_spawn and talks to them over pipes. ChildProcess::start sets up
// descriptors, signals and environment, and returns an object that owns the pid and this side's
// pipe ends; sending, reading and waiting work on those, and the destructor kills and reaps what
// still runs. A descriptor of -1 means closed or never asked for. Output read too far stays in
// pending_, where both readLine and exchange look first. Timed calls fix a deadline on entry, so
// retries don't extend it.
extern char** environ;

namespace pb::testing_support {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> editedEnvironment(const std::vector<std::string>& edits) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    for (const auto& edit : edits) {
        // Without a '=' find gives npos and substr keeps the whole edit, so "NAME" is its own
        // name.
        const std::string name = edit.substr(0, edit.find('='));
        // A second entry of one name would leave which one the child reads to its libc.
        std::erase_if(variables, [&](const std::string& v) {
            // The '=' must come right after the name, so an edit of "PB_CHILD" leaves
            // "PB_CHILD_KEPT=parent" alone.
            return v.size() > name.size() && v[name.size()] == '=' && v.starts_with(name);
        });
        if (edit.find('=') != std::string::npos) variables.push_back(edit);
    }
    return variables;
}

int millisecondsUntil(Clock::time_point end) {
    // Rounded up, so 0.3 ms left waits 1 ms instead of polling with 0 and giving up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    // A passed deadline gives 0, since poll would take a negative timeout as waiting forever. The
    // upper bound keeps the value within an int.
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Writing to a child that stopped reading raises SIGPIPE, which would end the whole test
// binary; held back in this thread only, so nothing else in the process changes.
class SigpipeHeld {
public:
    SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe, &before_);
    }
    ~SigpipeHeld() {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        const timespec now{0, 0};
        // A blocked SIGPIPE stays pending and would strike as soon as the old mask returns, so it
        // is taken off first. The zero timeout makes the call return at once when none is pending.
        while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
        ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    SigpipeHeld(const SigpipeHeld&) = delete;
    SigpipeHeld& operator=(const SigpipeHeld&) = delete;

private:
    sigset_t before_{};
};

// Resetting to -1 makes a second close harmless, even if the number has since been given to
// another file.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

Opened<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, ChildOptions options) {
    if (argv.empty()) return Opened<ChildProcess>::failed("nothing to run");
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* pair : {in, out, err}) closeFd(pair[0]), closeFd(pair[1]);
    };
    // O_CLOEXEC keeps the original pipe ends out of this child and others started meanwhile. A
    // child holding the write end of its own input would never see it end. The copies made by dup2
    // below don't carry the flag.
    if ((options.input && ::pipe2(in, O_CLOEXEC) != 0) || (options.output && ::pipe2(out, O_CLOEXEC) != 0) ||
        (options.errors && ::pipe2(err, O_CLOEXEC) != 0)) {
        closeAll();
        return Opened<ChildProcess>::failed(std::string("pipe: ") + std::strerror(errno));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.input) posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (options.output) posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (options.errors) posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    else posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    // A test thread may block or ignore signals (a scheduler's thread does); the child starts
    // with none blocked and every one at its default, as from a shell.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // The mask and the default set above take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> args;
    for (const auto& argument : argv) args.push_back(const_cast<char*>(argument.c_str()));
    args.push_back(nullptr);
    auto variables = editedEnvironment(options.environment);
    std::vector<char*> env;
    // These pointers refer into `variables`, which must stay unchanged until the spawn returns.
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    pid_t pid = -1;
    // The error number is the return value, not errno.
    const int failed = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        closeAll();
        return Opened<ChildProcess>::failed(argv[0] + ": " + std::strerror(failed));
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess(pid));
    // The child has its own copies by now. Keeping out[1] or err[1] open here would stop the reads
    // from ever reaching end of file.
    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    child->in_ = in[1];
    child->out_ = out[0];
    child->err_ = err[0];
    return Opened<ChildProcess>(std::move(child));
}

ChildProcess::~ChildProcess() {
    closeFd(in_);
    // Once reaped, the pid may belong to an unrelated process, so it must not be killed. SIGKILL
    // can't be caught, which is why the wait below needs no limit.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(out_);
    closeFd(err_);
}

// Blocks while the pipe is full and has no time limit. With SIGPIPE held, a write to a child that
// closed its input returns an error, reported as false.
bool ChildProcess::send(std::string_view bytes) {
    if (in_ < 0) return false;
    const SigpipeHeld held;
    while (!bytes.empty()) {
        const ssize_t written = ::write(in_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void ChildProcess::closeInput() { closeFd(in_); }

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        // Buffered text comes before any read. If "hel" is pending and "lo\nsecond\nunfinished"
        // arrives, the calls give "hello", then "second" without polling, and "unfinished" stays
        // behind.
        if (const auto newline = pending_.find('\n'); newline != std::string::npos) {
            std::string line = pending_.substr(0, newline);
            pending_.erase(0, newline + 1);
            return line;
        }
        if (out_ < 0) return std::nullopt;
        pollfd readable{out_, POLLIN, 0};
        const int ready = ::poll(&readable, 1, millisecondsUntil(end));
        if (ready < 0 && errno == EINTR) continue;
        // A timeout leaves out_ and pending_ as they are, so a later call can finish the line.
        if (ready <= 0) return std::nullopt;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closeFd(out_);
            return std::nullopt;
        }
        pending_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool ChildProcess::waitForLine(std::string_view line, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Lines that don't match are consumed and lost to later reads. Each read gets only the time
    // still left.
    while (auto got = readLine(std::chrono::milliseconds(millisecondsUntil(end))))
        if (*got == line) return true;
    return false;
}

ChildProcess::Streams ChildProcess::exchange(std::string_view input, std::chrono::milliseconds limit,
                                             bool keepInputOpen) {
    const auto end = Clock::now() + limit;
    Streams streams;
    // Bytes an earlier readLine took but did not return go first, which keeps the output in order.
    streams.out = std::move(pending_);
    pending_.clear();
    const SigpipeHeld held;
    // POLLOUT promises only some room. A blocking write of a large input could stall here while
    // the child waits for its output to be read.
    if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
    auto inputDone = [&] {
        if (!keepInputOpen) closeFd(in_);
    };
    if (input.empty()) inputDone();
    char buffer[1 << 16];
    for (;;) {
        const bool writing = in_ >= 0 && !input.empty();
        if (out_ < 0 && err_ < 0 && !writing) break;
        // poll skips negative descriptors and reports no events for them, so closed streams need
        // no special case.
        pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {writing ? in_ : -1, POLLOUT, 0}};
        const int ready = ::poll(fds, 3, millisecondsUntil(end));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int& fd = i == 0 ? out_ : err_;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            // On a hangup, reads still deliver what the pipe holds; only a result of 0 or a real
            // error closes the stream.
            if (got > 0) (i == 0 ? streams.out : streams.err).append(buffer, static_cast<std::size_t>(got));
            else if (got == 0 || errno != EINTR) closeFd(fd);
        }
        if (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) {
            const ssize_t written = ::write(in_, input.data(), input.size());
            if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
            // It stopped reading: what is left of the input goes nowhere.
            if (written < 0 && errno != EAGAIN && errno != EINTR) input = {}, closeFd(in_);
            if (input.empty()) inputDone();
        }
    }
    // A stream that was never piped is -1 and counts as ended.
    streams.ended = out_ < 0 && err_ < 0;
    // Back to blocking, as send treats a full non-blocking pipe as failure.
    if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) & ~O_NONBLOCK);
    return streams;
}

bool ChildProcess::signal(int number) { return !reaped_ && ::kill(pid_, number) == 0; }

std::optional<ChildExit> ChildProcess::wait(std::chrono::milliseconds limit) {
    // waitpid reports an end only once, so it is remembered. If the child was reaped elsewhere,
    // the answer stays empty.
    if (exit_ || reaped_) return exit_;
    const auto end = Clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            ChildExit exit;
            if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
            if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
            exit_ = exit;
            return exit;
        }
        if (done < 0 && errno == ECHILD) reaped_ = true;  // reaped elsewhere: nothing left to kill
        if (done < 0 && errno != EINTR) return std::nullopt;
        // Checked after waitpid, so a limit of 0 still asks once.
        if (Clock::now() >= end) return std::nullopt;
        // No descriptor tells of a child's end portably; a short nap keeps this from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FinishedChild runChild(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds limit,
                       std::vector<std::string> environment, bool keepInputOpen) {
    // One deadline for both steps: the wait at the end gets only what the exchange left over.
    const auto end = Clock::now() + limit;
    FinishedChild finished;
    auto child = ChildProcess::start(
        argv, {.environment = std::move(environment), .input = true, .output = true, .errors = true});
    if (!child) {
        // The reason takes the place of error output, and the exit code keeps its default of -1.
        finished.err = child.failure();
        return finished;
    }
    auto streams = child->exchange(input, limit, keepInputOpen);
    finished.out = std::move(streams.out);
    finished.err = std::move(streams.err);
    // Past the limit it is killed (when `child` goes) and reported with code -1.
    if (auto exit = child->wait(std::chrono::milliseconds(millisecondsUntil(end)))) finished.exit = *exit;
    return finished;
}

}  // namespace pb::testing_support
