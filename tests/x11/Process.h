// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pb::x11::test {

struct Finished {
    int exitCode = -1;  // -1 when killed at the time limit or by a signal
    std::string output;
};

// Runs `argv` with `input` on its standard input and collects its standard
// output; kills it if it is still running after `limit`.
Finished run(const std::vector<std::string>& argv, const std::string& input = {},
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A process left running; killed (SIGKILL) and reaped when this goes.
class Running {
public:
    // Starts `argv` and, with `waitForLine`, returns once it printed a line (its "ready").
    static std::optional<Running> start(const std::vector<std::string>& argv, const std::string& input = {},
                                        bool waitForLine = true);
    Running(Running&& other) noexcept;
    Running& operator=(Running&&) = delete;
    ~Running();
    pid_t pid() const { return pid_; }
    // Waits for it to end by itself; its exit code, or nothing at the time limit.
    std::optional<int> wait(std::chrono::milliseconds limit);

private:
    explicit Running(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
};

// True once `pid` is gone or a zombie (an orphan whose reaper is slow).
bool waitUntilGone(pid_t pid, std::chrono::milliseconds limit);

// Where the helper programs were built.
std::string helper(const std::string& name);

}  // namespace pb::x11::test
