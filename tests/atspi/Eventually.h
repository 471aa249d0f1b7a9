// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>

#include "tests/support/WaitUntil.h"

namespace pb::atspi::test {

// Waits for `condition` at most `limit`; each check asks over the bus, so every 50 ms.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    return testing_support::waitUntil(condition, limit, std::chrono::milliseconds(50));
}

}  // namespace pb::atspi::test
