// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "platform/FileDescriptor.h"

namespace pb {

// This program started again in a private mode to keep what we own after we exit
// (each clipboard backend's background owner): a session of its own, handed one
// descriptor holding what it keeps and the write end of a pipe on which it says
// 'y' once it has taken over. `variable` names the two descriptors in its
// environment; `modeSwitch` is its first argument.
struct BackgroundHandOver {
    const char* variable;
    std::string_view modeSwitch;
};

// Starts it with `kept` and waits, `timeout` at most, for its 'y'. False, logged,
// when it could not start or did not say so in time; it is then ended.
bool startBackgroundProcess(const BackgroundHandOver& handOver, int kept, std::chrono::milliseconds timeout);

// In the started process: what its starter handed, when the environment names two
// such descriptors as a starter would; nothing for anyone else.
struct HandedDescriptors {
    FileDescriptor kept;
    FileDescriptor ready;
};
std::optional<HandedDescriptors> handedDescriptors(const char* variable);

// Tells the starter it has taken over, and lets go of the pipe. A starter gone
// meanwhile is no reason to leave: what it kept is ours now.
void sayTakenOver(FileDescriptor& ready);

}  // namespace pb
