// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/RunMode.h"
#include "protocol/Utf8Repair.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProtocolTranscript.h"

namespace pb::testing_support {

inline std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1)
        lines.emplace_back(text.substr(start, end - start));
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

// Runs the bridge binary with `arguments` as a host would: `input` on its standard input, which
// is then closed unless `keepInputOpen`; what it writes is gathered until it ends. In bridge
// mode the lines both ways go to the protocol transcript. A bridge still running after a
// generous limit is killed (exit code -1), so a hang fails the test instead of stalling it.
inline FinishedChild runBridge(const std::vector<std::string>& arguments, std::string_view input,
                               bool keepInputOpen = false, std::vector<std::string> environment = {}) {
    constexpr auto limit = std::chrono::minutes(5);
    const std::vector<std::string_view> flags(arguments.begin(), arguments.end());
    const bool bridgeMode = chooseRunMode(flags) == RunMode::bridge;
    // As the bridge's reader will see them: split at LF, ill-formed UTF-8 repaired.
    if (bridgeMode && std::getenv("PB_PROTOCOL_TRANSCRIPT"))
        for (auto& line : splitLines(input)) recordSentLine(repairUtf8(std::move(line)));
    std::vector<std::string> argv{PASTE_BRIDGE_BINARY};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto finished = runChild(argv, input, limit, std::move(environment), keepInputOpen);
    if (bridgeMode)
        for (const auto& line : splitLines(finished.out)) recordProtocolLine("out", line);
    return finished;
}

}  // namespace pb::testing_support
