// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "platform/ProcessId.h"

namespace pb {

struct RunningApplication {
    ProcessId pid = 0;
    std::optional<std::string> bundleIdentifier;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The running applications, as far as the logic needs them.
class Workspace {
public:
    virtual ~Workspace() = default;
    virtual std::optional<RunningApplication> frontmostApplication() = 0;
};

}  // namespace pb
