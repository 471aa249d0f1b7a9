// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string_view>

namespace pb {

enum class RunMode { bridge, writeClipboard, selfTest, help, version };

// Whole, case-sensitive arguments; anything else is ignored. The two working
// modes win over --help and --version, so a host's command line keeps its meaning.
inline RunMode chooseRunMode(std::span<const std::string_view> arguments) {
    auto has = [&](std::string_view flag) {
        for (auto argument : arguments)
            if (argument == flag) return true;
        return false;
    };
    if (has("--write-clipboard")) return RunMode::writeClipboard;
    if (has("--self-test")) return RunMode::selfTest;
    if (has("--help")) return RunMode::help;
    if (has("--version")) return RunMode::version;
    return RunMode::bridge;
}

}  // namespace pb
