// SPDX-License-Identifier: Apache-2.0
#include "tests/atspi/FixtureProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a helper program with pipes on its standard input and output and exchanges lines with it.
// start() spawns the child and gives the object the parent's two pipe ends and the process id,
// which the destructor releases. Output is gathered in a buffer that outlives a single call, so
// bytes read past one line serve the next readLine(), and waitFor() is built on that.
extern char** environ;

namespace pb::atspi::test {

std::optional<FixtureProcess> FixtureProcess::start(const std::vector<std::string>& argv,
                                                    const std::vector<std::string>& environment) {
    // Close-on-exec keeps the child from inheriting the original descriptors; the copies made by
    // dup2 onto 0 and 1 do not carry the flag and stay open.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC)) return std::nullopt;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable) variables.emplace_back(*variable);
    variables.insert(variables.end(), environment.begin(), environment.end());
    std::vector<char*> env;
    // Pointers are taken only once the list is complete, since a growing vector would move the
    // strings they point into.
    for (auto& variable : variables) env.push_back(variable.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // `argv[0]` must be a path, as PATH is not searched. The error comes back as the return value,
    // not in errno.
    const int failed = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (failed) {
        ::close(in[1]);
        ::close(out[0]);
        return std::nullopt;
    }
    ::signal(SIGPIPE, SIG_IGN);
    return FixtureProcess(pid, in[1], out[0]);
}

FixtureProcess::FixtureProcess(FixtureProcess&& other) noexcept
    : pid_(other.pid_), in_(other.in_), out_(other.out_), buffered_(std::move(other.buffered_)) {
    // The moved-from object must own nothing, or its destructor would kill the child and close the
    // pipes now held here.
    other.pid_ = other.in_ = other.out_ = -1;
}

FixtureProcess::~FixtureProcess() {
    // Guards more than an empty object: kill() with -1 would signal every process we may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
}

bool FixtureProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    // False after closeInput(), and also when the helper is gone, because start() ignores SIGPIPE
    // and the write then fails instead of ending us.
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void FixtureProcess::closeInput() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
}

std::optional<std::string> FixtureProcess::readLine(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        // The buffer comes before the clock, so a line already received is returned even with no
        // time left. With "ready\nfocu" buffered, "ready" is returned and "focu" waits for its
        // remainder.
        if (const auto newline = buffered_.find('\n'); newline != std::string::npos) {
            std::string line = buffered_.substr(0, newline);
            buffered_.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd fd{out_, POLLIN, 0};
        // A time-out or an interrupting signal goes back to the top, where the remaining time
        // decides.
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(out_, chunk, sizeof chunk);
        if (got <= 0) return std::nullopt;
        buffered_.append(chunk, static_cast<std::size_t>(got));
    }
}

bool FixtureProcess::waitFor(const std::string& line, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // Lines that differ are consumed and lost. The limit covers the whole wait, so each read
        // gets only what is left of it.
        auto got = readLine(left);
        if (!got) return false;
        if (*got == line) return true;
    }
}

}  // namespace pb::atspi::test
