// SPDX-License-Identifier: Apache-2.0
#include "tests/x11/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

// Runs child programs for the tests, with pipes on their standard input and output. run() feeds
// and drains a child until its output ends or time is up, then reaps it, while Running::start()
// leaves the child alive and hands its pid to an object that owns it. Both go through spawn(), and
// both wait() and run() learn the exit code from reap(). A pid must be forgotten once it is
// reaped, and the pipes are close-on-exec so that a child keeps just the ends put on its
// descriptors 0 and 1.
extern char** environ;

namespace pb::x11::test {

namespace {
using Clock = std::chrono::steady_clock;

// Returns the child's pid, or -1 when it could not be started. The caller still owns in and out
// and must close them; the copies made by dup2 lose close-on-exec, which is how they outlast the
// exec.
pid_t spawn(const std::vector<std::string>& argv, int in, int out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // Tools' chatter on standard error (xclip's) would only bury the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Asks without blocking every 5 ms. The status is checked before the deadline, so a deadline
// already past still gets one try. A child ended by a signal gives -1; nothing is returned at the
// deadline or when waitpid fails.
std::optional<int> reap(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0 || Clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
}  // namespace

Finished run(const std::vector<std::string>& argv, const std::string& input, std::chrono::milliseconds limit) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return {};
    const pid_t pid = spawn(argv, in[0], out[1]);
    // While we held the child's writing end open, reading its output would not come to an end.
    close(in[0]);
    close(out[1]);
    Finished finished;
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return finished;
    }
    // A blocking write of a large input could wait for a child that is itself waiting for us to
    // read its output.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    // Closing at once lets a child that reads its input see the end of it; -1 marks the end as
    // closed for the loop and the cleanup.
    if (input.empty()) close(in[1]), in[1] = -1;
    const auto deadline = Clock::now() + limit;
    char buffer[1 << 16];
    for (bool open = true; open && Clock::now() < deadline;) {
        // The wait is at most 100 ms, so the loop's deadline is looked at again even when the
        // child is silent.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
        poll(fds, in[1] >= 0 ? 2 : 1, 100);
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const auto n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) open = false;
            else finished.output.append(buffer, static_cast<std::size_t>(n));
        }
        if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR))) {
            const auto n = write(in[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) close(in[1]), in[1] = -1;
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    auto code = reap(pid, deadline);
    if (!code) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    finished.exitCode = code.value_or(-1);
    return finished;
}

std::optional<Running> Running::start(const std::vector<std::string>& argv, const std::string& input,
                                      bool waitForLine) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    // Output nobody reads goes nowhere rather than into a pipe that will close.
    const int quiet = waitForLine ? -1 : open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = spawn(argv, in[0], waitForLine ? out[1] : quiet);
    if (quiet >= 0) close(quiet);
    close(in[0]);
    close(out[1]);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        return std::nullopt;
    }
    Running running(pid);
    [[maybe_unused]] auto n = write(in[1], input.data(), input.size());
    close(in[1]);
    if (waitForLine) {
        pollfd ready{out[0], POLLIN, 0};
        char c = 0;
        // One byte at a time, to stop right at the newline. The 10 s limit applies to each byte,
        // not to the whole line.
        while (c != '\n' && poll(&ready, 1, 10'000) == 1 && read(out[0], &c, 1) == 1) {
        }
        if (c != '\n') {
            close(out[0]);
            // Leaving here destroys running, which kills and reaps the child that did not get
            // ready.
            return std::nullopt;
        }
    }
    close(out[0]);
    return running;
}

// The source gives its pid up, or its destructor would kill the process that now belongs to the
// new object.
Running::Running(Running&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Running::~Running() {
    // Nothing is owned after a move or a finished wait(); kill() with -1 would signal every
    // process we may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::optional<int> Running::wait(std::chrono::milliseconds limit) {
    auto code = reap(pid_, Clock::now() + limit);
    // Once reaped, the number may be given to another process, so the destructor must not use it.
    // At the time limit it is kept and the child is still ours to kill.
    if (code) pid_ = -1;
    return code;
}

bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        // The read fails when /proc has no entry for the pid any more; Z is a zombie and X a dead
        // process.
        if (!(stat >> pidField >> name >> state) || state == "Z" || state == "X") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string helper(const std::string& name) { return std::string(PB_X11_HELPERS) + "/" + name; }

}  // namespace pb::x11::test
