// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/ProcessId.h"

namespace pb {

// How long ago a process started, from the kernel's record of it; nothing when
// it is gone or the record cannot be read.
std::optional<std::chrono::milliseconds> processAge(ProcessId pid);

// The start time in /proc/PID/stat, in clock ticks after boot. The command
// name in parentheses may hold any byte, spaces and ')' included: the fields
// are counted after its last ')'.
std::optional<unsigned long long> startTicksInStat(std::string_view stat);

}  // namespace pb
