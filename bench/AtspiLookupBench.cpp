// SPDX-License-Identifier: Apache-2.0
// focusedPasteDestination over AT-SPI: median and 99th percentile of 200
// look-ups against the GTK fixture and against Chromium on the Claude page.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "destination/PasteDestination.h"
#include "platform/atspi/AtspiAccessibility.h"
#include "platform/x11/FrontWindowTitle.h"
#include "tests/atspi/ChromiumSession.h"
#include "tests/atspi/Eventually.h"
#include "tests/atspi/GtkFixture.h"

namespace {

using namespace std::chrono_literals;
using pb::atspi::test::eventually;

constexpr int lookUps = 200;

// False when a look-up came back empty: the numbers would then measure a failure.
bool measure(const char* what, const std::function<bool()>& lookUp) {
    std::vector<double> milliseconds;
    for (int i = 0; i < lookUps; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!lookUp()) {
            std::printf("%s: look-up %d found no destination\n", what, i);
            return false;
        }
        milliseconds.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    const double median = (milliseconds[lookUps / 2 - 1] + milliseconds[lookUps / 2]) / 2;
    const double p99 = milliseconds[static_cast<std::size_t>(lookUps * 99 / 100) - 1];
    std::printf("%-28s %d look-ups  median %.2f ms  p99 %.2f ms  max %.2f ms\n", what, lookUps, median, p99,
                milliseconds.back());
    return true;
}

}  // namespace

int main() {
    auto connection = pb::atspi::AtspiAccessibility::connect(pb::x11::frontWindowTitle());
    if (!connection) {
        std::printf("no accessibility bus: %s (run it with tests/atspi/run.sh BUILD_DIR --bench)\n",
                    connection.failure().c_str());
        return 1;
    }
    auto& accessibility = *connection;
    bool ok = true;
    {
        auto app = pb::atspi::test::startGtkFixture();
        if (!app) return std::printf("%s\n", app.failure().c_str()), 1;
        const auto lookUp = [&] {
            return pb::focusedPasteDestination(accessibility, app->pid(),
                                               pb::PasteApplication::desktop(pb::Assistant::chatGPT), true)
                .has_value();
        };
        if (!eventually(lookUp, 20s)) return std::printf("the GTK fixture shows no composer\n"), 1;
        ok = measure("GTK fixture (desktop)", lookUp) && ok;
    }
    {
        std::string failure;
        auto session = pb::atspi::test::ChromiumSession::start("https://claude.ai/new", failure);
        if (!session) return std::printf("%s\n", failure.c_str()), 1;
        const auto lookUp = [&] {
            return pb::focusedPasteDestination(accessibility, session->pid(), pb::PasteApplication::browser(), false)
                .has_value();
        };
        if (!eventually(lookUp, 60s)) return std::printf("Chromium shows no composer\n"), 1;
        ok = measure("Chromium claude.ai (browser)", lookUp) && ok;
    }
    return ok ? 0 : 1;
}
