// SPDX-License-Identifier: Apache-2.0
#include "bridge/CommandFeed.h"

namespace pb {

void feedCommands(LineReader& reader, Scheduler& scheduler, PasteBridge& bridge) {
    while (auto line = reader.next()) {
        if (line->overlong) {
            // Dropped whole; the bridge only counts and logs it.
            scheduler.postToMain([&bridge, bytes = line->bytes] { bridge.skipOverlong(bytes); });
            continue;
        }
        scheduler.postToMain([&bridge, text = std::move(line->text)]() mutable { bridge.handle(std::move(text)); });
    }
    scheduler.postToMain([&bridge] { bridge.shutdown(); });
}

}  // namespace pb
