// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/TapDecision.h"

namespace pb {
namespace {

// Races two threads for one TapDecision and checks that just one claim succeeds in each of 2000
// rounds. A single-threaded pass then checks the order: no answer before decide, a deadline claim
// refused after the logic's, and the decided answer readable afterwards.
TEST(TapDecision, ExactlyOneSideOwnsAKeyHoweverTheyRace) {
    for (int round = 0; round < 2000; ++round) {
        TapDecision decision;
        std::atomic<int> owners{0};
        std::thread logic([&] {
            if (decision.claimForLogic()) {
                ++owners;
                decision.decide(false);
            }
        });
        if (decision.claimForDeadline()) ++owners;
        logic.join();
        ASSERT_EQ(owners.load(), 1);
    }
    TapDecision decided;
    EXPECT_FALSE(decided.passes().has_value());
    ASSERT_TRUE(decided.claimForLogic());
    EXPECT_FALSE(decided.claimForDeadline());
    decided.decide(true);
    EXPECT_EQ(decided.passes(), true);
}

}  // namespace
}  // namespace pb
