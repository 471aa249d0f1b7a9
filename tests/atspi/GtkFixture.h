// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace pb::atspi::test {

// Our GTK application (gtk_fixture.py), once it said "ready". It takes commands on its
// input ("focus notes", "hang") and answers each on its output ("focused notes", "hanging").
inline Opened<testing_support::ChildProcess> startGtkFixture(std::vector<std::string> environment = {}) {
    auto app = testing_support::ChildProcess::start(
        {"/usr/bin/python3", PB_GTK_FIXTURE}, {.environment = std::move(environment), .input = true, .output = true});
    if (app && !app->waitForLine("ready", std::chrono::seconds(30)))
        return Opened<testing_support::ChildProcess>::failed("the GTK fixture never said it was ready");
    return app;
}

}  // namespace pb::atspi::test
