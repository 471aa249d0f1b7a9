// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Scheduler.h"

namespace pb {

// A scheduler under test, with its main loop driven on the calling thread.
class DrivenScheduler {
public:
    virtual ~DrivenScheduler() = default;
    virtual Scheduler& scheduler() = 0;
    // Runs the main loop on this thread until a main task calls `stop`.
    virtual void run() = 0;
    // Called from inside a main task, while run() is on the stack.
    virtual void stop() = 0;
};

// Every scheduler must pass these. Instantiate with
// INSTANTIATE_TEST_SUITE_P(Name, SchedulerContract, testing::Values(SchedulerBackend{...})).
struct SchedulerBackend {
    std::string name;
    // Must not return null: unlike the other contracts, this suite has no skip, and the fixture
    // uses the result directly.
    std::function<std::unique_ptr<DrivenScheduler>()> make;
};

inline std::ostream& operator<<(std::ostream& out, const SchedulerBackend& backend) { return out << backend.name; }

// The tests post their work first and then call run(), so one of the posted tasks has to call
// stop(). Tasks may capture a test's locals by reference because run() returns only after that.
class SchedulerContract : public testing::TestWithParam<SchedulerBackend> {
protected:
    void SetUp() override { driven = GetParam().make(); }
    Scheduler& scheduler() { return driven->scheduler(); }
    void stopAfter(std::function<void()> task = {}) {
        scheduler().postToMain([this, task = std::move(task)] {
            if (task) task();
            driven->stop();
        });
    }
    std::unique_ptr<DrivenScheduler> driven;
};

TEST_P(SchedulerContract, MainTasksRunInPostOrderAfterWorkAlreadyQueued) {
    std::vector<int> order;
    scheduler().postToMain([&] {
        order.push_back(1);
        // Posted from inside a task: after everything queued before it.
        scheduler().postToMain([&] {
            order.push_back(4);
            driven->stop();
        });
    });
    // Already queued when the first task runs, so the task posted from inside it comes after 2 and
    // 3.
    scheduler().postToMain([&] { order.push_back(2); });
    scheduler().postToMain([&] { order.push_back(3); });
    driven->run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST_P(SchedulerContract, EqualDelaysRunInPostOrderAndEarlierDuesFirst) {
    using namespace std::chrono_literals;
    std::vector<int> order;
    // Posted first but due after the others that record a number, so running in plain post order
    // would fail.
    scheduler().postToMainAfter(30ms, [&] { order.push_back(3); });
    // These five share one due time and record 10 to 14; i is captured by value, since the loop is
    // over when they run.
    for (int i = 0; i < 5; ++i) scheduler().postToMainAfter(10ms, [&order, i] { order.push_back(10 + i); });
    scheduler().postToMainAfter(0ms, [&] { order.push_back(1); });
    // Due well after the rest, so that all of them have run before the loop stops.
    scheduler().postToMainAfter(50ms, [&] { driven->stop(); });
    driven->run();
    EXPECT_EQ(order, (std::vector<int>{1, 10, 11, 12, 13, 14, 3}));
}

TEST_P(SchedulerContract, DelaysAreNeverEarly) {
    using namespace std::chrono_literals;
    const Scheduler::Duration delays[] = {0ms, 1ms, 7ms, 25ms};
    // Starts below any real delay, so a task that never ran fails the check at the end.
    std::vector<Scheduler::Duration> waited(std::size(delays), Scheduler::Duration::min());
    int pending = static_cast<int>(std::size(delays));
    for (std::size_t i = 0; i < std::size(delays); ++i) {
        // Read before posting, so time spent in the call can only lengthen the measured wait.
        // There is no upper limit: being late is allowed.
        const auto posted = scheduler().now();
        scheduler().postToMainAfter(delays[i], [&, i, posted] {
            waited[i] = scheduler().now() - posted;
            // A plain int is enough, as it changes only in main tasks; whichever runs last stops
            // the loop.
            if (--pending == 0) driven->stop();
        });
    }
    driven->run();
    for (std::size_t i = 0; i < std::size(delays); ++i) EXPECT_GE(waited[i], delays[i]) << "delay " << i;
}

TEST_P(SchedulerContract, BackgroundWorkNeverRunsOnTheMainThreadInsideMainWork) {
    const auto mainThread = std::this_thread::get_id();
    // Atomic, as are the counters, because background work may run on other threads.
    std::atomic<bool> insideMainTask{false};
    std::atomic<int> offences{0};
    std::atomic<int> done{0};
    std::thread::id resultThread;
    constexpr int tasks = 8;
    scheduler().postToMain([&] {
        insideMainTask = true;
        // The flag stays set while the work is handed over, so a scheduler that ran it on the
        // spot, inside this task, would be counted as an offence.
        for (int i = 0; i < tasks; ++i)
            scheduler().runInBackground([&] {
                // Either another thread, or (on one thread) never inside a main task.
                if (std::this_thread::get_id() == mainThread && insideMainTask) ++offences;
                scheduler().postToMain([&] {
                    resultThread = std::this_thread::get_id();
                    // The eighth result ends the run, so none is outstanding when the counts are
                    // checked.
                    if (++done == tasks) driven->stop();
                });
            });
        insideMainTask = false;
    });
    driven->run();
    EXPECT_EQ(offences, 0);
    EXPECT_EQ(done, tasks);
    EXPECT_EQ(resultThread, mainThread) << "results come back on the main thread";
}

}  // namespace pb
