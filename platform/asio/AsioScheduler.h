// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <initializer_list>
#include <memory>

#include "platform/Scheduler.h"

namespace pb {

// The production scheduler: the thread that calls `run` is the main thread
// and drains the main queue; a small pool is the background worker.
class AsioScheduler : public Scheduler {
public:
    explicit AsioScheduler(unsigned backgroundThreads = 2);
    ~AsioScheduler() override;

    void postToMain(Task task) override;
    void postToMainAfter(Duration delay, Task task) override;
    void runInBackground(Task task) override;
    TimePoint now() const override { return Clock::now(); }

    // Runs `task` on the main thread when the process receives one of `signals`.
    void onSignals(std::initializer_list<int> signals, Task task);
    // Job control (one scheduler of a process may ask): when the process receives SIGTSTP,
    // SIGTTIN or SIGTTOU, runs `beforeStop` on the main thread, then stops the process as the
    // signal's default action would (not at all in an orphaned process group), then runs
    // `afterContinue` once SIGCONT lets it go on. Signals that arrive before the main thread
    // gets to them make one stop. SIGSTOP cannot be caught: it stops the process at once.
    void onStopSignals(Task beforeStop, Task afterContinue);

    // Runs the main queue until `stop`.
    void run();
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pb
