// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/asio/AsioScheduler.h"

namespace pb::testing_support {

// A real scheduler whose main loop runs on a thread of its own, for tests and
// benchmarks that drive a real backend from outside the loop.
class MainThread {
public:
    MainThread() : thread_([this] { scheduler.run(); }) {}
    ~MainThread() {
        scheduler.stop();
        thread_.join();
    }
    MainThread(const MainThread&) = delete;
    MainThread& operator=(const MainThread&) = delete;

    // Runs `task` on the main thread and returns when it is done.
    void run(const std::function<void()>& task) {
        std::promise<void> done;
        scheduler.postToMain([&] {
            task();
            done.set_value();
        });
        done.get_future().wait();
    }
    AsioScheduler scheduler;

private:
    std::thread thread_;
};

// Keeps a main thread busy from the moment it reaches the block until
// `release` (or the end of this object), as a slow task of the logic would.
class MainThreadBlock {
public:
    explicit MainThreadBlock(Scheduler& scheduler) : gate_(std::make_shared<Gate>()) {
        scheduler.postToMain([gate = gate_] {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
        });
    }
    ~MainThreadBlock() { release(); }
    MainThreadBlock(const MainThreadBlock&) = delete;
    MainThreadBlock& operator=(const MainThreadBlock&) = delete;

    void release() {
        {
            std::lock_guard lock(gate_->mutex);
            gate_->open = true;
        }
        gate_->opened.notify_all();
    }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<Gate> gate_;
};

}  // namespace pb::testing_support
