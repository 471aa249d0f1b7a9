// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>

typedef struct _GMainLoop GMainLoop;

namespace pb::atspi {

// The accessibility backend's one thread. It runs the GLib default main
// context, where the tree switch hears of new applications, and runs the
// backend's requests there one at a time.
class AtspiWorker {
public:
    static std::shared_ptr<AtspiWorker> start();
    ~AtspiWorker();
    AtspiWorker(const AtspiWorker&) = delete;
    AtspiWorker& operator=(const AtspiWorker&) = delete;

    // Runs `task` on the worker and waits for its result.
    template <typename Task>
    auto call(Task task) -> std::invoke_result_t<Task&> {
        using Result = std::invoke_result_t<Task&>;
        if (onWorker()) return task();
        std::packaged_task<Result()> job(std::move(task));
        auto result = job.get_future();
        post([&job] { job(); });
        return result.get();
    }

    // Runs `task` on the worker later (at once when already on it).
    void post(std::function<void()> task);
    // Runs `task` on the worker's loop once `delay` has passed; the loop serves
    // other requests meanwhile. From the worker or any thread.
    static void postAfter(std::chrono::milliseconds delay, std::function<void()> task);
    bool onWorker() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    AtspiWorker();
    void stop();

    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

}  // namespace pb::atspi
