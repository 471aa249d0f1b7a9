// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/x11/OwnKeystrokes.h"
#include "platform/TapDecision.h"

namespace pb::x11 {
namespace {

// Checks two small pieces of shared state by calling them directly, without an X server.
// OwnKeystrokes is told what was synthesized through expect() and then asked, as events come back,
// whether the next one is ours; watching() and grabbing() decide what is awaited. It also carries
// the swallowed-key flag and calls one listener on release. TapDecision is raced by two threads,
// since a key must end up with a single owner.
TEST(OwnKeystrokes, OursAreTakenInOrderAndOnlyWhereTheyCanComeBack) {
    OwnKeystrokes own;
    own.expect(55, true);  // neither watching nor grabbing: nothing can come back
    EXPECT_EQ(own.pendingRaw(), 0u);
    EXPECT_EQ(own.pendingGrabbed(), 0u);

    own.watching(true);
    own.grabbing(true);
    // Two expected keystrokes give two raw matches, 55 then 38, but a single grabbed one: the
    // second takeGrabbed() below is already false.
    own.expect(55, true);
    own.expect(38, false);
    EXPECT_FALSE(own.takeRaw(38)) << "another key first: the user's";
    EXPECT_TRUE(own.takeRaw(55));
    EXPECT_TRUE(own.takeRaw(38));
    EXPECT_FALSE(own.takeRaw(55)) << "each is ours once";
    EXPECT_TRUE(own.takeGrabbed());
    EXPECT_FALSE(own.takeGrabbed());

    // A change of what is watched or grabbed forgets what never came back.
    own.expect(55, true);
    own.watching(false);
    own.watching(true);
    own.grabbing(true);
    EXPECT_FALSE(own.takeRaw(55));
    EXPECT_FALSE(own.takeGrabbed());
}

TEST(OwnKeystrokes, TheSynthesizerIsWokenByEachReleaseOfASwallowedKeyOnly) {
    OwnKeystrokes own;
    int wakes = 0;
    own.onRelease([&] {
        ++wakes;
        EXPECT_FALSE(own.holdsSwallowedKey()) << "woken after the key is let go, outside the lock";
    });
    own.userHoldsSwallowedKey(true);
    EXPECT_TRUE(own.holdsSwallowedKey());
    EXPECT_EQ(wakes, 0);
    own.userHoldsSwallowedKey(false);
    EXPECT_EQ(wakes, 1);
    int newer = 0;
    own.onRelease([&] { ++newer; });  // a synthesizer opened again replaces the old listener
    own.userHoldsSwallowedKey(false);
    EXPECT_EQ(wakes, 1);
    EXPECT_EQ(newer, 1);
}

TEST(TapDecision, ExactlyOneSideOwnsAKeyHoweverTheyRace) {
    // The winner depends on thread timing, so one round proves little; many rounds give both sides
    // a chance to come first.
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
        // Joining first makes the thread's increment visible to the check and ends its use of
        // decision before that goes out of scope.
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
}  // namespace pb::x11
