// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/TreeSwitch.h"

#include <gio/gio.h>

#include "platform/Log.h"

namespace pb::atspi {
namespace {

// Sends a GetAttributes call to applications on the accessibility bus to switch their trees on.
// Constructing a TreeSwitch subscribes to the registry's announcements and asks for the
// applications already there; both paths, and switchOn, end in sendSwitch. Calls are asynchronous,
// and the callbacks use no TreeSwitch state, so a reply may arrive after the object is gone.
constexpr const char* registryName = "org.a11y.atspi.Registry";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* accessibleInterface = "org.a11y.atspi.Accessible";
constexpr int callTimeoutMs = 1000;

// Finishing the call collects the reply so it can be released; a failure is ignored, as the null
// error argument shows.
void discardReply(GObject* source, GAsyncResult* result, gpointer) {
    GVariantPtr(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
}

void sendSwitch(GDBusConnection* bus, const char* application) {
    if (!application || !*application) return;
    log::debug("accessibility: switching on the tree of %s", application);
    // Without auto-start, a name that has already left the bus is not launched again just to be
    // switched on.
    g_dbus_connection_call(bus, application, rootPath, accessibleInterface, "GetAttributes", nullptr,
                           G_VARIANT_TYPE("(a{ss})"), G_DBUS_CALL_FLAGS_NO_AUTO_START, callTimeoutMs, nullptr,
                           discardReply, nullptr);
}

// The registry announces an application as a child added to its desktop:
// (detail "add", index, 0, variant (bus name, path), properties).
void onChildrenChanged(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer) {
    // The reference sits at index 3, so at least four children are needed before it is read.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(parameters) < 4) return;
    GVariantPtr child(g_variant_get_child_value(parameters, 3));
    if (!g_variant_is_of_type(child.get(), G_VARIANT_TYPE_VARIANT)) return;
    GVariantPtr reference(g_variant_get_variant(child.get()));
    if (!g_variant_is_of_type(reference.get(), G_VARIANT_TYPE("(so)"))) return;
    const gchar* application = nullptr;
    // "&s" borrows the string from `reference`, which must outlive its use.
    g_variant_get_child(reference.get(), 0, "&s", &application);
    sendSwitch(bus, application);
}

void onDesktopChildren(GObject* source, GAsyncResult* result, gpointer) {
    auto* bus = G_DBUS_CONNECTION(source);
    GVariantPtr reply(g_dbus_connection_call_finish(bus, result, nullptr));
    // A null reply means the call failed or timed out; later announcements still arrive through
    // the subscription.
    if (!reply) return;
    GVariantPtr children(g_variant_get_child_value(reply.get(), 0));
    GVariantIter iter;
    g_variant_iter_init(&iter, children.get());
    const gchar* application = nullptr;
    const gchar* path = nullptr;
    while (g_variant_iter_next(&iter, "(&s&o)", &application, &path)) sendSwitch(bus, application);
}

}  // namespace

// Subscribing comes before listing, so an application that appears between the two is not missed,
// though it may be sent the call twice. Callbacks arrive on the constructing thread's default main
// context.
TreeSwitch::TreeSwitch(GDBusConnection* bus)
    : bus_(bus ? static_cast<GDBusConnection*>(g_object_ref(bus)) : nullptr) {
    if (!bus_) return;
    // "add" filters on the signal's first argument, so removals never reach the handler.
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), registryName, "org.a11y.atspi.Event.Object",
                                                       "ChildrenChanged", rootPath, "add", G_DBUS_SIGNAL_FLAGS_NONE,
                                                       onChildrenChanged, nullptr, nullptr);
    g_dbus_connection_call(bus_.get(), registryName, rootPath, accessibleInterface, "GetChildren", nullptr,
                           G_VARIANT_TYPE("(a(so))"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMs, nullptr,
                           onDesktopChildren, nullptr);
}

void TreeSwitch::switchOn(const std::string& application) {
    if (bus_) sendSwitch(bus_.get(), application.c_str());
}

TreeSwitch::~TreeSwitch() {
    // Runs while bus_ still holds its reference; zero means nothing was subscribed.
    if (bus_ && subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

}  // namespace pb::atspi
