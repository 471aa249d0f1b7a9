// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pb::x11::test {

// Starts one of our helper programs, which prints one line once it is ready (it owns the
// selection, its window is up); a failure when that line does not come.
inline Opened<testing_support::ChildProcess> startReadyHelper(
    const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto child = testing_support::ChildProcess::start(argv, {.output = true});
    if (child && !child->readLine(limit))
        return Opened<testing_support::ChildProcess>::failed(argv[0] + " never said it was ready");
    return child;
}

}  // namespace pb::x11::test
