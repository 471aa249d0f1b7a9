// SPDX-License-Identifier: Apache-2.0
#include "bridge/PasteBridge.h"

#include <algorithm>
#include <chrono>

#include "execution/Messages.h"
#include "platform/Log.h"
#include "protocol/Command.h"
#include "protocol/LineReader.h"

namespace pb {

using namespace std::chrono_literals;

PasteBridge::PasteBridge(Platform platform, std::function<void(std::string_view)> writeLine,
                         std::function<void()> exitProcess)
    : platform_(platform),
      writeLine_(std::move(writeLine)),
      exitProcess_(std::move(exitProcess)),
      completion_(state_, platform.pasteboard, [this](const Event& event) { emit(event); }),
      staged_(state_, platform, completion_),
      automatic_(state_, platform, staged_, completion_),
      interception_(state_, platform, staged_, completion_, [this](bool force) { status(force); }) {}

void PasteBridge::start() {
    interception_.ensureTap();
    status(true);
    scheduleTapHealth();
}

void PasteBridge::scheduleTapHealth() {
    // Picks up a permission granted or withdrawn while we run.
    platform_.scheduler.postToMainAfter(2s, [this] {
        interception_.ensureTap();
        scheduleTapHealth();
    });
}

void PasteBridge::emit(const Event& event) {
    auto line = serializeEvent(event);
    if (!line) return;
    line->push_back('\n');
    writeLine_(*line);
}

namespace {

constexpr std::string_view commandNames[] = {"arm", "paste", "disarm", "enable", "status", "quit"};

// "Quit" or "STATUS": a host that got the case wrong is told so apart from one that made a name up.
bool namesACommandInAnotherCase(std::string_view type) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::string_view name : commandNames)
        if (type.size() == name.size() && std::equal(type.begin(), type.end(), name.begin(),
                                                     [&](char a, char b) { return lower(a) == b; }))
            return true;
    return false;
}

}  // namespace

void PasteBridge::dropped(std::size_t bytes, std::string_view why) {
    log::info("input: line %llu (%zu bytes) dropped: %.*s", static_cast<unsigned long long>(lineNumber_), bytes,
              static_cast<int>(why.size()), why.data());
}

void PasteBridge::skipOverlong(std::size_t bytes) {
    ++lineNumber_;
    if (!stopped_) dropped(bytes, "over-long");
}

void PasteBridge::handle(std::string line) {
    ++lineNumber_;
    if (stopped_) return;
    if (line.size() > maxLineBytes) return dropped(line.size(), "over-long");
    LineProblem problem{};
    auto command = decodeCommand(line, &problem);
    if (!command) return dropped(line.size(), problemCode(problem));

    if (command->type == "arm") {
        const auto invalid = command->bundle ? command->bundle->problem() : std::nullopt;
        if (command->bundle && !invalid) {
            state_.arm(std::move(*command->bundle));
        } else {
            const std::string_view why = invalid ? problemCode(*invalid) : "no-bundle";
            log::info("input: line %llu: arm ignored, the armed bundle stays: %.*s",
                      static_cast<unsigned long long>(lineNumber_), static_cast<int>(why.size()), why.data());
        }
    } else if (command->type == "paste") {
        if (!command->requestId) return dropped(line.size(), "paste-without-request-id");
        // A refused request never started, so it only reports: a paste that is
        // running keeps its saved clipboard and its busy state. (Idle, there is
        // nothing saved to restore and nothing busy to clear.)
        const auto problem = command->bundle ? command->bundle->problem() : std::nullopt;
        if (!command->bundle || problem) {
            const std::string_view reason = problem ? problemCode(*problem) : "no-bundle";
            completion_.report(command->requestId, std::string(message::annotationsGone), 0, reason);
        } else if (!platform_.accessibility.isProcessTrusted()) {
            // The message is the host's to show; the reason says what the user must really fix.
            const auto reason = statusReason(false, false);
            completion_.report(command->requestId, std::string(message::allowAccessibility), 0,
                               reason ? reasonCode(*reason) : std::string_view());
        } else if (state_.busy()) {
            completion_.report(command->requestId, std::string(message::waitForPaste), 0);
        } else {
            state_.arm(*command->bundle);
            state_.setBusy(true);
            const auto deadline = platform_.scheduler.now() + 6s;
            automatic_.start(*command->bundle, *command->requestId, deadline);
        }
    } else if (command->type == "disarm") {
        state_.disarm();
    } else if (command->type == "enable") {
        platform_.accessibility.requestTrust();
        interception_.enable();
        interception_.ensureTap();
        status(true);
    } else if (command->type == "status") {
        interception_.ensureTap();
        status(true);
    } else if (command->type == "quit") {
        shutdown();
    } else {
        dropped(line.size(), namesACommandInAnotherCase(command->type) ? "wrong-case-type" : "unknown-type");
    }
}

void PasteBridge::status(bool force) {
    const bool trusted = platform_.accessibility.isProcessTrusted();
    const bool ready = trusted && interception_.ready();
    std::string key = std::string(trusted ? "true" : "false") + ":" + (ready ? "true" : "false");
    if (!force && key == previousStatus_) return;
    previousStatus_ = std::move(key);
    Event line;
    line.add("type", std::string("status")).add("trusted", trusted).add("ready", ready);
    if (const auto reason = statusReason(trusted, ready)) line.add("reason", std::string(reasonCode(*reason)));
    emit(line);
}

std::optional<StatusReason> PasteBridge::statusReason(bool trusted, bool ready) const {
    if (trusted && ready) return std::nullopt;
    const StatusReason tap = interception_.notReadyReason();
    // Without a display nothing works, whatever accessibility says: that comes first.
    if (trusted || tap == StatusReason::noDisplay) return tap;
    return platform_.accessibility.untrustedReason();
}

void PasteBridge::suspend() { interception_.suspend(true); }

void PasteBridge::resume() { interception_.suspend(false); }

void PasteBridge::shutdown() {
    completion_.restoreClipboard();
    stopped_ = true;
    exitProcess_();
}

}  // namespace pb
