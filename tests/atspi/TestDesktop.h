// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Scheduler.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/FrontWindowTitle.h"

namespace pb::atspi::test {

// The process's one connection to the accessibility bus, made on first use and
// told the front window's title as the bridge tells it; null (with the reason)
// where there is no test desktop.
inline AtspiAccessibility* desktopAccessibility(std::string* failure = nullptr) {
    static auto connection = [] {
        if (!std::getenv("DISPLAY")) return Opened<AtspiAccessibility>::failed("no display");
        return AtspiAccessibility::connect(x11::frontWindowTitle());
    }();
    if (failure) *failure = connection.failure();
    return connection ? &*connection : nullptr;
}

// The real clock, for the logic's deadlines; nothing here posts work.
class WallClock : public Scheduler {
public:
    void postToMain(Task task) override { task(); }
    void postToMainAfter(Duration, Task task) override { task(); }
    void runInBackground(Task task) override { task(); }
    TimePoint now() const override { return Clock::now(); }
};

}  // namespace pb::atspi::test

#define PB_REQUIRE_DESKTOP(accessibility)                                           \
    std::string desktopFailure_;                                                    \
    auto* accessibility = ::pb::atspi::test::desktopAccessibility(&desktopFailure_); \
    if (!accessibility) GTEST_SKIP() << "no accessibility bus: " << desktopFailure_
