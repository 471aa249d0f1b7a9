#include "bridge/CommandFeed.h"

namespace pb {

void feedCommands(LineReader& reader, Scheduler& scheduler, PasteBridge& bridge) {
    while (auto line = reader.next()) {
        if (line->overlong) continue;  // dropped whole; the bridge would drop it anyway
        scheduler.postToMain([&bridge, text = std::move(line->text)]() mutable { bridge.handle(std::move(text)); });
    }
    scheduler.postToMain([&bridge] { bridge.shutdown(); });
}

}  // namespace pb
