// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace pb::test {

// Suites that take a display's clipboard, grab Ctrl+V or send keys run only on a
// private test desktop made for them (their runners set PB_PRIVATE_DESKTOP),
// never on the desktop of whoever started ctest. They are always listed, since
// ctest discovers them. Call after InitGoogleTest; true: return 0 from main.
inline bool skippedOutsidePrivateDesktop(const char* runners) {
    if (std::getenv("PB_PRIVATE_DESKTOP") != nullptr || GTEST_FLAG_GET(list_tests)) return false;
    std::printf("[  SKIPPED ] runs only on a private test desktop: %s\n", runners);
    return true;
}

}  // namespace pb::test
