// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "bridge/RunMode.h"
#include "protocol/Utf8Repair.h"
#include "tests/support/ProtocolTranscript.h"

namespace pb::testing_support {

struct ChildResult {
    std::string out;
    std::string err;
    int exitStatus = -1;       // -1 when it did not exit normally
    long peakRssKilobytes = 0;
};

// What a child is fed: a writer of its standard input, and the text it writes
// where that is known in advance (the protocol transcript records it).
struct Feed {
    std::function<void(int)> write;
    std::optional<std::string> text;

    template <typename Writer>
        requires std::is_invocable_v<Writer&, int>
    Feed(Writer writer) : write(std::move(writer)) {}
    Feed(std::function<void(int)> writer, std::string known) : write(std::move(writer)), text(std::move(known)) {}
    void operator()(int fd) const { write(fd); }
};

inline std::vector<std::string> splitLines(const std::string& text);

// Runs `binary` with `arguments`, feeding its stdin from `feed` (which writes
// to the given descriptor and returns; stdin is then closed unless
// `keepStdinOpen`), and collects everything it writes. With `signal`, that
// signal is sent to it once `feed` has returned and it has written
// `linesBeforeSignal` lines.
inline ChildResult runChild(const std::string& binary, std::vector<std::string> arguments, const Feed& feed,
                            bool keepStdinOpen = false, int signal = 0, std::size_t linesBeforeSignal = 0) {
    const std::vector<std::string_view> flags(arguments.begin(), arguments.end());
    const bool bridgeMode = chooseRunMode(flags) == RunMode::bridge;
    // As the bridge's reader will see them: split at LF, ill-formed UTF-8 repaired.
    if (bridgeMode && feed.text)
        for (auto& line : splitLines(*feed.text)) recordSentLine(repairUtf8(std::move(line)));
    int in[2], out[2], err[2];
    if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        std::vector<char*> argv{const_cast<char*>(binary.c_str())};
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execv(binary.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    ::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> fed = false;
    std::thread writer([&] {
        feed.write(in[1]);
        fed = true;
        if (!keepStdinOpen) ::close(in[1]);
    });
    ChildResult result;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    bool signalPending = signal != 0;
    while (open > 0) {
        if (signalPending && fed &&
            static_cast<std::size_t>(std::count(result.out.begin(), result.out.end(), '\n')) >= linesBeforeSignal) {
            ::kill(pid, signal);
            signalPending = false;
        }
        if (::poll(fds, 2, signalPending ? 10 : -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    writer.join();
    if (keepStdinOpen) ::close(in[1]);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.peakRssKilobytes = usage.ru_maxrss;
    if (bridgeMode)
        for (const auto& line : splitLines(result.out)) recordProtocolLine("out", line);
    return result;
}

inline Feed feedText(std::string text) {
    auto writer = [text](int fd) {
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t written = ::write(fd, rest.data(), rest.size());
            if (written <= 0) return;
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    };
    return Feed(std::function<void(int)>(std::move(writer)), std::move(text));
}

inline std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace pb::testing_support
