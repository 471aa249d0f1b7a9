// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Opened.h"

namespace pb::testing_support {

// How a child ended.
struct ChildExit {
    int code = -1;  // -1 when a signal ended it
    int signal = 0;
};

// How a child's environment and standard streams are set up.
struct ChildOptions {
    // Edits of this process's environment for the child: "NAME=value" sets, "NAME" removes.
    std::vector<std::string> environment = {};
    bool input = false;   // a pipe to its standard input (send, closeInput); else /dev/null
    bool output = false;  // a pipe from its standard output (readLine, exchange); else /dev/null
    bool errors = false;  // the same for its standard error
};

// A program a test runs. Started with posix_spawn (the test binaries have threads), with the
// signal dispositions and mask of a fresh process; killed and reaped when this goes, so no
// child outlives its test and none is left a zombie.
class ChildProcess {
public:
    // argv[0] is looked up on PATH when it has no slash.
    static Opened<ChildProcess> start(const std::vector<std::string>& argv, ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // All of `bytes`, or false once its input is closed or it stopped reading for good.
    bool send(std::string_view bytes);
    void closeInput();

    // Its next output line (without the newline), or nothing once `limit` passed or its output
    // ended; an unfinished line waits for the rest.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Reads lines until one equals `line`.
    bool waitForLine(std::string_view line, std::chrono::milliseconds limit);

    struct Streams {
        std::string out;
        std::string err;
        bool ended = false;  // both closed before the limit
    };
    // Writes `input` (then closes its input unless `keepInputOpen`) while gathering what it
    // writes, until both its output and errors end or `limit` passes. Neither side can
    // stall the other, whatever the sizes.
    Streams exchange(std::string_view input, std::chrono::milliseconds limit, bool keepInputOpen = false);

    bool signal(int number);
    // Its end, or nothing while it still runs after `limit`.
    std::optional<ChildExit> wait(std::chrono::milliseconds limit);

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<ChildExit> exit_;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string pending_;  // output read past the last whole line
};

struct FinishedChild {
    ChildExit exit;  // code -1 when it could not start or was killed at the limit
    std::string out;
    std::string err;
};

// Runs `argv` to its end with `input` on its standard input; killed if still running after `limit`.
// `keepInputOpen`: its standard input stays open after `input` until its output ends.
FinishedChild runChild(const std::vector<std::string>& argv, std::string_view input = {},
                       std::chrono::milliseconds limit = std::chrono::seconds(20),
                       std::vector<std::string> environment = {}, bool keepInputOpen = false);

}  // namespace pb::testing_support
