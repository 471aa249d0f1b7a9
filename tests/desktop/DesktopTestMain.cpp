// SPDX-License-Identifier: Apache-2.0
// The X11 and AT-SPI suites' main. A test that keeps the clipboard after its
// desktop goes has this very program started again as the background owner.
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "platform/x11/BackgroundOwner.h"
#include "tests/desktop/PrivateDesktop.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (auto served = pb::x11::serveKeptClipboardIfAsked(arguments)) return *served;
    testing::InitGoogleTest(&argc, argv);
    if (pb::test::skippedOutsidePrivateDesktop("tests/x11/run.sh, tests/atspi/run.sh")) return 0;
    return RUN_ALL_TESTS();
}
