// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <thread>

#include "platform/asio/AsioScheduler.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

TEST(AsioScheduler, BackgroundWorkHandsItsResultBackToTheMainThread) {
    AsioScheduler scheduler;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread, resultThread;
    std::vector<int> order;
    scheduler.postToMainAfter(20ms, [&] { order.push_back(2); });
    scheduler.postToMain([&] {
        order.push_back(1);
        scheduler.runInBackground([&] {
            workerThread = std::this_thread::get_id();
            scheduler.postToMainAfter(40ms, [&] {
                resultThread = std::this_thread::get_id();
                order.push_back(3);
                scheduler.stop();
            });
        });
    });
    scheduler.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resultThread, mainThread);
}

}  // namespace
}  // namespace pb
