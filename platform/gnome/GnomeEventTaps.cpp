// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/GnomeEventTaps.h"

#include "platform/Log.h"
#include "platform/gnome/GnomeTap.h"

namespace pb::gnome {

// Hands out keyboard taps and sends the paste chord, all over one shared connection to the
// extension. Each tap gets that connection, the main scheduler and default options, while a
// synthesized key is only a filled-in event until it is posted.
GnomeEventTaps::GnomeEventTaps(std::shared_ptr<ShellKeysConnection> connection, Scheduler& main)
    : connection_(std::move(connection)), main_(main) {}

std::unique_ptr<EventTap> GnomeEventTaps::createTap(std::uint64_t mask, TapCallback callback) {
    return std::make_unique<GnomeTap>(connection_, main_, mask, std::move(callback), GnomeTap::Options{});
}

std::optional<InputEvent> GnomeEventTaps::createKeyboardEvent(Key key, bool keyDown) {
    InputEvent event;
    event.type = keyDown ? event_type::keyDown : event_type::keyUp;
    event.key = key;
    return event;
}

void GnomeEventTaps::postToPid(ProcessId pid, const InputEvent& event) {
    // Only the paste chord exists on this route; the extension sends nothing else.
    if (event.type != event_type::keyDown || event.key != Key::v || event.flags != event_flag::command) return;
    // This blocks the caller until the extension replies or the connection's limit passes; false
    // also covers a failed call.
    if (!connection_->sendPaste(pid)) log::info("keyboard: no Ctrl+V sent: pid %d has not the focus window", pid);
}

}  // namespace pb::gnome
