// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>

namespace pb {

// Every thread hop and every delay of the logic goes through here, so that the
// same logic runs on a real event loop or on virtual time.
class Scheduler {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Duration = Clock::duration;
    using Task = std::function<void()>;

    virtual ~Scheduler() = default;

    // Runs `task` on the main thread, after everything posted before it.
    virtual void postToMain(Task task) = 0;
    // Runs `task` on the main thread once `delay` has passed.
    virtual void postToMainAfter(Duration delay, Task task) = 0;
    // Runs `task` on a background worker; it must touch no main-thread state.
    virtual void runInBackground(Task task) = 0;
    // Monotonic; the one clock every deadline of the logic is measured on.
    virtual TimePoint now() const = 0;
};

}  // namespace pb
