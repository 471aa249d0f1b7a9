// SPDX-License-Identifier: Apache-2.0
// The main of the suites that take a display's clipboard, grab Ctrl+V and send
// keys. They run only on a private test desktop made for them (the runners mark
// it), never on the display of whoever started ctest. A test that keeps the
// clipboard after its desktop goes has this very program started again as the
// background owner.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/x11/BackgroundOwner.h"

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (auto served = pb::x11::serveKeptClipboardIfAsked(arguments)) return *served;
    testing::InitGoogleTest(&argc, argv);
    // Listed always (ctest discovers them), run only where a runner made the desktop.
    if (std::getenv("PB_PRIVATE_DESKTOP") == nullptr && !GTEST_FLAG_GET(list_tests)) {
        std::printf("[  SKIPPED ] runs only on a private test desktop: tests/x11/run.sh, tests/atspi/run.sh\n");
        return 0;
    }
    return RUN_ALL_TESTS();
}
