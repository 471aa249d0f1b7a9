#include "bridge/PasteBridge.h"

#include <chrono>

#include "bridge/Command.h"
#include "bridge/Constants.h"
#include "bridge/Messages.h"

namespace pb {

using namespace std::chrono_literals;

PasteBridge::PasteBridge(Platform platform, std::function<void(std::string_view)> writeLine,
                         std::function<void()> exitProcess)
    : platform(platform),
      writeLine(std::move(writeLine)),
      exitProcess(std::move(exitProcess)),
      pasteboard(platform.pasteboard) {}

PasteBridge::~PasteBridge() = default;

void PasteBridge::start() {
    ensureTap();
    status(true);
    scheduleTapHealth();
}

void PasteBridge::scheduleTapHealth() {
    // Picks up a permission granted or withdrawn while we run.
    platform.scheduler.postToMainAfter(2s, [this] {
        ensureTap();
        scheduleTapHealth();
    });
}

void PasteBridge::emit(const Event& event) {
    auto line = serializeEvent(event);
    if (!line) return;
    line->push_back('\n');
    writeLine(*line);
}

void PasteBridge::handle(std::string line) {
    if (stopped || line.size() > maxLineBytes) return;
    auto command = decodeCommand(line);
    if (!command) return;

    if (command->type == "arm") {
        if (command->bundle && command->bundle->valid()) bundle = std::move(command->bundle);
    } else if (command->type == "paste") {
        if (!command->requestId) return;
        // A refused request never started, so it only reports: a paste that is
        // running keeps its saved clipboard and its busy state. (Idle, there is
        // nothing saved to restore and nothing busy to clear.)
        if (!command->bundle || !command->bundle->valid()) {
            report(command->requestId, std::string(message::annotationsGone), 0);
        } else if (!platform.accessibility.isProcessTrusted()) {
            report(command->requestId, std::string(message::allowAccessibility), 0);
        } else if (busy) {
            report(command->requestId, std::string(message::waitForPaste), 0);
        } else {
            bundle = command->bundle;
            busy = true;
            const auto deadline = platform.scheduler.now() + 6s;
            automaticPaste(*command->bundle, *command->requestId, deadline);
        }
    } else if (command->type == "disarm") {
        bundle.reset();
    } else if (command->type == "enable") {
        platform.accessibility.requestTrust();
        if (tap && platform.accessibility.isProcessTrusted()) tap->enable(true);
        ensureTap();
        status(true);
    } else if (command->type == "status") {
        ensureTap();
        status(true);
    } else if (command->type == "quit") {
        shutdown();
    }
}

void PasteBridge::status(bool force) {
    const bool trusted = platform.accessibility.isProcessTrusted();
    const bool ready = trusted && tap && tap->isEnabled();
    std::string key = std::string(trusted ? "true" : "false") + ":" + (ready ? "true" : "false");
    if (!force && key == previousStatus) return;
    previousStatus = std::move(key);
    emit(Event().add("type", std::string("status")).add("trusted", trusted).add("ready", ready));
}

}  // namespace pb
