// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "execution/AutomaticPaste.h"
#include "execution/ExecutionState.h"
#include "execution/KeystrokeInterception.h"
#include "execution/PasteCompletion.h"
#include "execution/StagedPaste.h"
#include "platform/Platform.h"
#include "platform/StatusReason.h"
#include "protocol/Event.h"

namespace pb {

// The bridge: decodes each command and drives the parts of execution, and
// reports status. Everything here runs on the main thread; background work
// gets copies and posts its result back.
class PasteBridge {
public:
    // `writeLine` receives each protocol line, LF included, and must flush it.
    // `exitProcess` ends the process with status 0 (in tests: stops the world).
    PasteBridge(Platform platform, std::function<void(std::string_view)> writeLine, std::function<void()> exitProcess);
    PasteBridge(const PasteBridge&) = delete;
    PasteBridge& operator=(const PasteBridge&) = delete;

    // Start-up: install the tap, report twice, then keep the tap healthy every 2 seconds.
    void start();

    void handle(std::string line);
    // A line the reader dropped whole for its length: counted and logged, never read.
    void skipOverlong(std::size_t bytes);
    void status(bool force = false);
    // Puts the user's clipboard back and ends the process.
    void shutdown();
    // Before the process stops (job control) and once it goes on: stopped, it holds none
    // of the user's input. A paste under way is left to its own checks when it goes on.
    void suspend();
    void resume();

    PasteCompletion& completion() { return completion_; }

private:
    void emit(const Event& event);
    // Why not trusted, or trusted but not ready: the first thing the user must fix.
    std::optional<StatusReason> statusReason(bool trusted, bool ready) const;
    void scheduleTapHealth();

    Platform platform_;
    std::function<void(std::string_view)> writeLine_;
    std::function<void()> exitProcess_;

    ExecutionState state_;
    PasteCompletion completion_;
    StagedPaste staged_;
    AutomaticPaste automatic_;
    KeystrokeInterception interception_;  // last: its tap goes first

    // Logs a line that is not acted on: its number, length and why, never its content.
    void dropped(std::size_t bytes, std::string_view why);

    std::string previousStatus_;
    std::uint64_t lineNumber_ = 0;
    bool stopped_ = false;
};

}  // namespace pb
