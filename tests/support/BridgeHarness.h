// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/PasteBridge.h"
#include "platform/sim/SimDesktop.h"
#include "tests/support/ProtocolTranscript.h"
#include "tests/support/TempFiles.h"

namespace pb::testing_support {

// A bridge on the simulated desktop, with every protocol line it writes and
// whether it asked to end the process. Ending the process drops all pending work.
struct BridgeHarness {
    sim::SimDesktop desktop;
    std::vector<std::string> lines;
    bool exited = false;
    PasteBridge bridge{desktop.platform(), [this](std::string_view line) {
                           recordProtocolLine("out", line);
                           lines.emplace_back(line);
                       },
                       [this] {
                           exited = true;
                           desktop.scheduler().discardAll();
                       }};

    // As the input reader hands a line over: on the main queue, in order.
    void send(std::string line) {
        recordSentLine(line);
        desktop.scheduler().postToMain([this, line = std::move(line)] { bridge.handle(line); });
        desktop.scheduler().runReady();
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

}  // namespace pb::testing_support
