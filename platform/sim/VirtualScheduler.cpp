// SPDX-License-Identifier: Apache-2.0
#include "platform/sim/VirtualScheduler.h"

namespace pb::sim {

// Runs posted tasks in order on the calling thread, against a clock of its own. Ready work goes
// first; when none is left, runOne jumps to the next due time within the horizon.
void VirtualScheduler::postToMain(Task task) { ready_.push_back(std::move(task)); }

void VirtualScheduler::postToMainAfter(Duration delay, Task task) {
    if (delay < Duration::zero()) delay = Duration::zero();
    // The sequence number keeps tasks due at the same time in posting order and their keys
    // distinct; the map would drop a duplicate.
    delayed_.emplace(std::make_pair(now_ + delay, sequence_++), std::move(task));
}

void VirtualScheduler::runInBackground(Task task) { ready_.push_back(std::move(task)); }

bool VirtualScheduler::runOne(TimePoint horizon) {
    // Move due delayed tasks into the ready queue in time order before running
    // anything, so a delay never overtakes earlier-due work.
    while (!delayed_.empty() && delayed_.begin()->first.first <= now_) {
        ready_.push_back(std::move(delayed_.begin()->second));
        delayed_.erase(delayed_.begin());
    }
    if (!ready_.empty()) {
        Task task = std::move(ready_.front());
        ready_.pop_front();
        task();
        return true;
    }
    if (!delayed_.empty() && delayed_.begin()->first.first <= horizon) {
        // Only the clock moves here; the next call queues and runs the task.
        now_ = delayed_.begin()->first.first;
        return true;
    }
    return false;
}

void VirtualScheduler::runFor(Duration span) {
    const TimePoint horizon = now_ + span;
    while (runOne(horizon)) {
    }
    // A task may have advanced the clock past the horizon; it is not turned back.
    if (now_ < horizon) now_ = horizon;
}

void VirtualScheduler::runReady() {
    while (runOne(now_)) {
    }
}


}  // namespace pb::sim
