// SPDX-License-Identifier: Apache-2.0
#include "platform/TaskQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pb {
namespace {

TEST(TaskQueue, RunsInOrderAndRunsWhatATaskQueuesInTheSameTurn) {
    TaskQueue queue;
    std::vector<int> ran;
    queue.push([&] {
        ran.push_back(1);
        queue.push([&] { ran.push_back(3); });  // would deadlock if run under the lock
    });
    queue.push([&] { ran.push_back(2); });
    queue.runAll();
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    queue.runAll();
    EXPECT_EQ(ran.size(), 3u) << "each task runs once";
}

TEST(TaskQueue, TasksPushedFromOtherThreadsAllRunOnTheOwner) {
    TaskQueue queue;
    int ran = 0;  // the owner's only: a data race here is what the thread checker would report
    std::vector<std::thread> pushers;
    for (int t = 0; t < 4; ++t)
        pushers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) queue.push([&] { ++ran; });
        });
    while (ran < 1000) queue.runAll();
    for (auto& pusher : pushers) pusher.join();
    EXPECT_EQ(ran, 1000);
}

}  // namespace
}  // namespace pb
