// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/VirtualScheduler.h"

using namespace std::chrono_literals;

namespace pb::sim {
namespace {

// Drives a scheduler whose clock moves only when runFor is called, so hours or milliseconds of
// waiting can be tested without sleeping. Tasks record when they ran, which shows that each sees
// the clock at its own due time (100 and 350 ms) and not at the end of the run.
TEST(VirtualScheduler, RunsDelayedWorkInDueOrderAndMovesTheClock) {
    VirtualScheduler scheduler;
    const auto start = scheduler.now();
    std::vector<std::string> order;
    scheduler.postToMainAfter(350ms, [&] { order.push_back("late@" + std::to_string((scheduler.now() - start) / 1ms)); });
    scheduler.postToMainAfter(100ms, [&] { order.push_back("early@" + std::to_string((scheduler.now() - start) / 1ms)); });
    scheduler.postToMain([&] { order.push_back("now"); });
    scheduler.runFor(200ms);
    EXPECT_EQ(order, (std::vector<std::string>{"now", "early@100"}));
    EXPECT_EQ(scheduler.now() - start, 200ms);
    scheduler.runFor(1s);
    EXPECT_EQ(order.back(), "late@350");
}

TEST(VirtualScheduler, SameDueTimeKeepsPostingOrderAndReadyWorkRunsFirst) {
    VirtualScheduler scheduler;
    std::vector<int> order;
    scheduler.postToMainAfter(10ms, [&] {
        order.push_back(1);
        // Both 10 ms tasks fall due together, so 2 runs before 3, which is queued only once the
        // first task runs. All three still fit in the same runFor.
        scheduler.postToMain([&] { order.push_back(3); });
    });
    scheduler.postToMainAfter(10ms, [&] { order.push_back(2); });
    scheduler.runFor(10ms);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(VirtualScheduler, ASixSecondDeadlineCostsNothing) {
    VirtualScheduler scheduler;
    int firings = 0;
    std::function<void()> tick = [&] {
        ++firings;
        // The task posts itself again by reference to `tick`, so `tick` must outlive the run.
        scheduler.postToMainAfter(100ms, tick);
    };
    scheduler.postToMain(tick);
    scheduler.runFor(6s);
    // One firing at 0 ms and then one every 100 ms up to and including 6000 ms: 1 + 60.
    EXPECT_EQ(firings, 61);
}

}  // namespace
}  // namespace pb::sim
