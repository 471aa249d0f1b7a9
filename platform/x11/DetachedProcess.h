// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <vector>

namespace pb::x11 {

enum class Detached {
    notStarted,   // no process was made; nothing changed here
    confirmed,    // the process runs and said yes
    unconfirmed,  // a process was made, but said no or nothing in time
};

// Runs `serve` in a new process that outlives ours: its own session, adopted
// by init, standard streams on /dev/null, in "/", every descriptor closed but
// `keep` (up to seven). There `confirm` runs first; `serve` only when it says yes. Returns
// once that answer is here, or `timeout` has passed. The new process starts as
// a copy of this thread alone: the callables may use nothing another thread might hold.
Detached runDetached(const std::vector<int>& keep, const std::function<bool()>& confirm,
                     const std::function<void()>& serve, std::chrono::milliseconds timeout);

}  // namespace pb::x11
