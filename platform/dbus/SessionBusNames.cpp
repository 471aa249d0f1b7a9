// SPDX-License-Identifier: Apache-2.0
#include "platform/dbus/SessionBusNames.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace pb::dbus {

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// GLib would launch a session bus where none is configured.
std::optional<std::string> sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        std::error_code error;
        if (std::filesystem::is_socket(socket, error)) return "unix:path=" + socket;
    }
    return std::nullopt;
}

std::string message(GError* raw) {
    ErrorPtr error(raw);
    return error ? error->message : "no reason given";
}

}  // namespace

SessionBusNames listSessionBusNames(std::chrono::milliseconds limit) {
    SessionBusNames result;
    const auto address = sessionBusAddress();
    if (!address) {
        result.failure = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
        return result;
    }
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, Unref> bus(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error));
    if (!bus) {
        result.failure = "cannot connect to the session bus: " + message(error);
        return result;
    }
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error));
    if (!reply) {
        result.failure = "the session bus did not list its names: " + message(error);
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply.get(), "(as)", &names);
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) result.names.emplace_back(name);
        g_variant_iter_free(names);
    }
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return result;
}

}  // namespace pb::dbus
