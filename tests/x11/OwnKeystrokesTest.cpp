// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/OwnKeystrokes.h"

namespace pb::x11 {
namespace {

TEST(OwnKeystrokes, OursAreTakenInOrderAndOnlyWhereTheyCanComeBack) {
    OwnKeystrokes own;
    own.expect(55, true);  // neither watching nor grabbing: nothing can come back
    EXPECT_EQ(own.pendingRaw(), 0u);
    EXPECT_EQ(own.pendingGrabbed(), 0u);

    own.watching(true);
    own.grabbing(true);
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

TEST(OwnKeystrokes, KeysWaitWhileTheUserHoldsASwallowedKeyAndKeepTheirOrder) {
    OwnKeystrokes own;
    std::vector<int> sent;
    own.send([&] { sent.push_back(1); });
    EXPECT_EQ(sent, std::vector<int>{1});
    own.userHoldsSwallowedKey(true);
    own.send([&] { sent.push_back(2); });
    own.send([&] { sent.push_back(3); });
    EXPECT_EQ(sent, std::vector<int>{1});
    own.userHoldsSwallowedKey(false);
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3}));
    own.send([&] { sent.push_back(4); });
    EXPECT_EQ(sent, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace pb::x11
