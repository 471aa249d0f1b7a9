// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pb::dbus {

// The names on the session bus (ListNames), or why they are unknown.
struct SessionBusNames {
    std::vector<std::string> names;
    std::string failure;  // empty when listed
};

// Asks the bus daemon named by DBUS_SESSION_BUS_ADDRESS (or XDG_RUNTIME_DIR/bus); never
// launches a bus. One connection, closed again; at most `limit` for the answer.
SessionBusNames listSessionBusNames(std::chrono::milliseconds limit);

}  // namespace pb::dbus
