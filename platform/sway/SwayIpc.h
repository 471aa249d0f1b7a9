// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace pb::sway {

// One request to sway over its IPC socket ($SWAYSOCK), and its reply's payload. A new
// connection each time, bounded by `limit`: nothing when sway does not answer in time.
class SwayIpc {
public:
    enum class Request : std::uint32_t { getTree = 4, getVersion = 7 };

    explicit SwayIpc(std::string socketPath, std::chrono::milliseconds limit = std::chrono::milliseconds(500))
        : path_(std::move(socketPath)), limit_(limit) {}
    // From the environment; nothing outside a sway session.
    static std::optional<SwayIpc> fromEnvironment();

    std::optional<std::string> ask(Request request) const;

private:
    std::string path_;
    std::chrono::milliseconds limit_;
};

}  // namespace pb::sway
