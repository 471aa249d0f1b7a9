// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include "platform/Scheduler.h"

namespace pb::sim {

// Virtual time on one thread: delays cost nothing, and the order of work is a
// function of the posts alone. Background work runs on the same thread as its
// own task, so a test sees it interleave deterministically with main work.
class VirtualScheduler : public Scheduler {
public:
    void postToMain(Task task) override;
    void postToMainAfter(Duration delay, Task task) override;
    void runInBackground(Task task) override;
    TimePoint now() const override { return now_; }

    // Runs ready work and every delayed task due by now + `span`, moving the
    // clock along; the clock ends at now + `span`.
    void runFor(Duration span);
    // Runs ready work and due tasks without moving the clock.
    void runReady();
    // Moves the clock forward inside a task, as slow work would.
    void advanceClock(Duration span) { now_ += span; }

    // Forgets all pending work, as the end of the process would.
    void discardAll() {
        ready_.clear();
        delayed_.clear();
    }


private:
    bool runOne(TimePoint horizon);

    TimePoint now_{};
    std::uint64_t sequence_ = 0;
    std::deque<Task> ready_;
    std::map<std::pair<TimePoint, std::uint64_t>, Task> delayed_;
};

}  // namespace pb::sim
