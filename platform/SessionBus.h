// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace pb {

// The session bus's address as a client finds it: DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus. Never a bus GLib would launch for us.
std::optional<std::string> sessionBusAddress();

// A private connection of our own to the message bus at `address`, or null with
// why in `failure`. Its closing never ends the process.
GDBusConnection* connectToBus(const std::string& address, std::string& failure);

// The same for the session bus; the failure says which step failed.
GDBusConnection* connectToSessionBus(std::string& failure);

}  // namespace pb
