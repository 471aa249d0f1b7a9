// SPDX-License-Identifier: Apache-2.0
#include "platform/dbus/SessionBusNames.h"

#include <gio/gio.h>

#include <memory>
#include <optional>

#include "platform/SessionBus.h"

namespace pb::dbus {

namespace {

// Asks the session bus for its current names over a connection of its own, in one blocking call.
// The deleters here tie each GLib object to a scope, so early exits release them too. A failure
// leaves the list empty and puts its reason in the result.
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

std::string message(GError* raw) {
    ErrorPtr error(raw);
    return error ? error->message : "no reason given";
}

}  // namespace

SessionBusNames listSessionBusNames(std::chrono::milliseconds limit) {
    SessionBusNames result;
    std::unique_ptr<GDBusConnection, Unref> bus(connectToSessionBus(result.failure));
    if (!bus) return result;
    GError* error = nullptr;
    // The limit covers this call alone, not the connecting before it. GIO turns a reply of another
    // type than (as) into an error, so the unpacking below can rely on the shape.
    std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit.count()), nullptr, &error));
    if (!reply) {
        result.failure = "the session bus did not list its names: " + message(error);
    } else {
        GVariantIter* names = nullptr;
        g_variant_get(reply.get(), "(as)", &names);
        // "&s" lends a pointer into the reply, so each name is copied while the reply lives.
        const gchar* name = nullptr;
        while (g_variant_iter_next(names, "&s", &name)) result.names.emplace_back(name);
        g_variant_iter_free(names);
    }
    g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
    return result;
}

}  // namespace pb::dbus
