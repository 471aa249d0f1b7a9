// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "destination/PasteApplication.h"
#include "execution/ExecutionState.h"
#include "execution/PasteCompletion.h"
#include "execution/StagedPaste.h"
#include "platform/EventTaps.h"
#include "platform/Platform.h"
#include "protocol/PasteBundle.h"

namespace pb {

// The keystroke decision: watches the user's input through the tap, swallows
// the paste shortcut when an armed bundle is on the clipboard and a supported
// application is in front, and hands that paste to the staged paste.
class KeystrokeInterception {
public:
    // `statusChanged(force)` asks the bridge to report its status (always, when forced).
    KeystrokeInterception(ExecutionState& state, Platform platform, StagedPaste& staged, PasteCompletion& completion,
                          std::function<void(bool force)> statusChanged);
    ~KeystrokeInterception();
    KeystrokeInterception(const KeystrokeInterception&) = delete;
    KeystrokeInterception& operator=(const KeystrokeInterception&) = delete;

    // Installs the tap while trusted, removes it while not; then reports status if it changed.
    void ensureTap();
    // Turns an installed tap back on, while trusted.
    void enable();
    // A tap is installed and on, and a paste shortcut typed in any window the session
    // can put in front reaches it.
    bool ready() const;
    // The process is about to stop (job control), or goes on: stopped, nothing of ours may
    // hold the user's input, which nobody would answer. Going on, the tap takes back what
    // the logic still wants (armed or pasting). Both within one step of the main thread.
    void suspend(bool on);
    // Why not `ready`: the tap's own reason, or why none could be made.
    StatusReason notReadyReason() const;

    // One input event; true to pass it on, false to drop it.
    bool event(std::uint32_t type, const InputEvent& event);

private:
    // What a keyboard paste captured when it swallowed the keystroke.
    struct KeyboardPaste {
        ProcessId pid;
        PasteApplication application;
        bool isCodex;
        std::uint64_t revision;
        std::int64_t changeCount;
        PasteBundle bundle;
    };
    void startKeyboardPaste(KeyboardPaste captured);
    void continueKeyboardPaste(const KeyboardPaste& captured, const std::optional<PasteDestination>& destination);
    void shortcutNeeded(bool needed);

    ExecutionState& state_;
    Platform platform_;
    StagedPaste& staged_;
    PasteCompletion& completion_;
    std::function<void(bool)> statusChanged_;
    std::unique_ptr<EventTap> tap_;
    std::unique_ptr<EventTapSource> tapSource_;
    std::optional<StatusReason> refusal_;  // the last refused tap's, until one is installed
    bool suppressKeyUp_ = false;
    bool shortcutWatched_ = false;  // as last logged
    std::uint64_t loggedArm_ = 0;   // ExecutionState::arms() when last logged
};

}  // namespace pb
