// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/EventTaps.h"
#include "platform/Scheduler.h"
#include "platform/gnome/ShellKeysConnection.h"

namespace pb::gnome {

// Taps and synthesized keys on GNOME Shell, through our extension. Keys go out as one whole
// Ctrl+V from the extension's own virtual keyboard, and only into the focus window of the process
// they are for; they never come back to the tap (the extension lets go of its binding first).
class GnomeEventTaps : public EventTaps {
public:
    GnomeEventTaps(std::shared_ptr<ShellKeysConnection> connection, Scheduler& main);

    std::unique_ptr<EventTap> createTap(std::uint64_t mask, TapCallback callback) override;
    std::optional<InputEvent> createKeyboardEvent(Key key, bool keyDown) override;
    // The extension sends the whole chord on V's press; V's release asks for nothing.
    void postToPid(ProcessId pid, const InputEvent& event) override;

private:
    std::shared_ptr<ShellKeysConnection> connection_;
    Scheduler& main_;
};

}  // namespace pb::gnome
