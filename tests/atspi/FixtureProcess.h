// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace pb::atspi::test {

// A helper program we talk to by lines: commands on its standard input,
// reports on its standard output. Killed and reaped when this goes.
class FixtureProcess {
public:
    static std::optional<FixtureProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment = {});
    FixtureProcess(FixtureProcess&& other) noexcept;
    FixtureProcess& operator=(FixtureProcess&&) = delete;
    ~FixtureProcess();

    pid_t pid() const { return pid_; }
    bool send(const std::string& line);
    // The next line it prints, or nothing once `limit` passed or it ended.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Reads lines until one equals `line`.
    bool waitFor(const std::string& line, std::chrono::milliseconds limit);
    void closeInput();

private:
    FixtureProcess(pid_t pid, int in, int out) : pid_(pid), in_(in), out_(out) {}
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Polls `condition` until it holds or `limit` passes.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit);

}  // namespace pb::atspi::test

#include <thread>

template <typename Condition>
bool pb::atspi::test::eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
