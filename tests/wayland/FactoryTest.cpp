// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/wayland/DataControlPasteboard.h"

namespace pb::wayland {
namespace {

// No socket exists at this path, so connecting has to fail; the factory must return a failure that
// names the endpoint it tried.
TEST(DataControlFactory, NoCompositorIsAFailureSayingWhy) {
    auto board = openDataControlPasteboard("/nonexistent/pb-no-compositor");
    ASSERT_FALSE(board);
    EXPECT_NE(board.failure().find("cannot connect to the Wayland compositor at /nonexistent/pb-no-compositor"),
              std::string::npos)
        << board.failure();
}

}  // namespace
}  // namespace pb::wayland
