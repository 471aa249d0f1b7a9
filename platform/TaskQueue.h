// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace pb {

// Work handed to a thread that owns a connection: any thread pushes, the owner
// runs. The owner wakes itself its own way (a pipe, its GLib context); the
// queue's lock is the hand-over a thread checker sees.
class TaskQueue {
public:
    void push(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }

    // On the owner's thread: runs what is queued, tasks queued meanwhile included,
    // each outside the lock so that a task may push another.
    void runAll() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace pb
