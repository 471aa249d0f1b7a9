// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Platform.h"

namespace pb::desktop {

// The desktop this process runs on, chosen once per start: each service from
// the first backend built in that answers (X11 clipboard, keyboard and
// frontmost application where a display answers; AT-SPI accessibility where
// its bus answers), the headless backend for the rest. The choice and its reasons go to the diagnostics log.
class Desktop {
public:
    // What the process will use: a run that only writes the clipboard does not
    // join the accessibility bus (a thread, a D-Bus connection, round trips).
    enum class Needs { everything, clipboardOnly };
    static std::unique_ptr<Desktop> choose(Needs needs = Needs::everything);
    // Ask first, before any other mode: a process this program started to keep
    // its clipboard after it exits runs here, and this returns its exit status.
    // Nothing for every other process.
    static std::optional<int> serveKeptClipboardIfAsked(std::span<const std::string_view> arguments);
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // "x11" or "headless"; and why, in a few words.
    const std::string& backend() const { return backend_; }
    const std::string& reason() const { return reason_; }

    // The chosen services, with the caller's scheduler.
    Platform platform(Scheduler& scheduler);
    Pasteboard& pasteboard() { return *pasteboard_; }

    // Call before the process ends, in every mode: a clipboard that goes with
    // its owner is handed on. False only when something of ours was on the
    // clipboard and is now lost.
    bool keepClipboardAfterExit();

private:
    struct Backends;
    Desktop();

    std::unique_ptr<Backends> backends_;
    std::string backend_;
    std::string reason_;
    Accessibility* accessibility_;
    Pasteboard* pasteboard_;
    Workspace* workspace_;
    EventTaps* eventTaps_;
};

}  // namespace pb::desktop
