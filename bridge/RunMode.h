#pragma once

#include <span>
#include <string_view>

namespace pb {

enum class RunMode { bridge, writeClipboard, selfTest };

// Whole, case-sensitive arguments; anything else is ignored.
inline RunMode chooseRunMode(std::span<const std::string_view> arguments) {
    auto has = [&](std::string_view flag) {
        for (auto argument : arguments)
            if (argument == flag) return true;
        return false;
    };
    if (has("--write-clipboard")) return RunMode::writeClipboard;
    if (has("--self-test")) return RunMode::selfTest;
    return RunMode::bridge;
}

}  // namespace pb
