// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <string>

#include "platform/EventTaps.h"
#include "platform/Opened.h"
#include "platform/x11/OwnKeystrokes.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Synthesized key events through XTest, on a connection of their own (main
// thread). X11 cannot address a process: an event is sent only when the
// window holding the input focus belongs to the process it is meant for.
class KeySynthesizer {
public:
    // Fails when the display cannot be reached or lacks XTest.
    static Opened<KeySynthesizer> open(const std::string& display, std::shared_ptr<OwnKeystrokes> own);

    // A V key down or up with exactly the modifiers of its flags: on the way down,
    // modifiers the user holds that the flags lack are let go and those missing
    // pressed; on the way up both are put back as they were. The down decides for
    // the up: an up whose down was not sent is not sent either. Everything else is
    // not ours to send.
    void post(ProcessId pid, const InputEvent& event);
    bool lost() const { return x_->broken(); }

    // What a key down did, for its key up to undo.
    struct Chord;

private:
    KeySynthesizer(std::unique_ptr<XConnection> x, std::shared_ptr<OwnKeystrokes> own);
    bool focusBelongsTo(ProcessId pid);

    // Shared with sends that wait for the keyboard (see OwnKeystrokes::send).
    std::shared_ptr<XConnection> x_;
    std::shared_ptr<OwnKeystrokes> own_;
    X11Workspace windows_;
    // The chord between our key down and key up; null when no down was sent.
    std::shared_ptr<Chord> chord_;
};

}  // namespace pb::x11
