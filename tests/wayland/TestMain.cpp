// SPDX-License-Identifier: Apache-2.0
// The Wayland suite's main. A test that keeps the selection after its pasteboard
// goes has this very program started again as the background owner.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/wayland/BackgroundSelectionOwner.h"
#include "tests/desktop/PrivateDesktop.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (auto served = pb::wayland::serveKeptSelectionIfAsked(arguments)) return *served;
    testing::InitGoogleTest(&argc, argv);
    if (pb::test::skippedOutsidePrivateDesktop("tests/wayland/run-clipboard.sh")) return 0;
    return RUN_ALL_TESTS();
}
