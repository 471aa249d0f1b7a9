// SPDX-License-Identifier: Apache-2.0
#include "platform/SessionBus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pb {

// Finds the session bus and opens a GLib connection to it, reporting failures as text.
// connectToSessionBus takes the address from sessionBusAddress and passes it to connectToBus,
// which also accepts any other bus address. The environment variable wins over the socket in the
// runtime directory.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        std::error_code error;
        // With an error code argument, a missing or unreadable path counts as no socket instead of
        // throwing.
        if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket;
    }
    return std::nullopt;
}

GDBusConnection* connectToBus(const std::string& address, std::string& failure) {
    GError* error = nullptr;
    // Blocks the calling thread until the connection is set up or fails. The caller owns the
    // returned reference and must release it.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        // The text is copied before g_error_free releases it.
        failure = error ? error->message : "no reason given";
        if (error) g_error_free(error);
        return nullptr;
    }
    // A bus that goes away must not take the process with it.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    return connection;
}

GDBusConnection* connectToSessionBus(std::string& failure) {
    const auto address = sessionBusAddress();
    if (!address) {
        failure = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return nullptr;
    }
    std::string why;
    GDBusConnection* bus = connectToBus(*address, why);
    if (!bus) failure = "cannot connect to the session bus: " + why;
    return bus;
}

}  // namespace pb
