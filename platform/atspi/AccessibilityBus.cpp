// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AccessibilityBus.h"

#include <gio/gio.h>


#include "platform/Log.h"
#include "platform/SessionBus.h"

namespace pb::atspi {
namespace {

// Doubles as the bus name and the interface for GetAddress; the switch itself sits at the same
// path under `statusInterface`.
constexpr const char* launcherName = "org.a11y.Bus";
constexpr const char* launcherPath = "/org/a11y/bus";
constexpr const char* statusInterface = "org.a11y.Status";

GObjectPtr<GDBusConnection> busConnection(const std::string& address, std::string& failure) {
    return GObjectPtr<GDBusConnection>(connectToBus(address, failure));
}

}  // namespace

// Works in two hops: a connection to the session bus asks the launcher for an address, then a
// second connection is opened to that address. An early return destroys the half-built object and
// whatever it already holds. `timeout` is kept for `isEnabled` and `enable` only; GetAddress has
// its own fixed limit, and the other calls bring theirs.
std::variant<std::unique_ptr<AccessibilityBus>, std::string> AccessibilityBus::connect(
    std::chrono::milliseconds timeout) {
    const auto address = sessionBusAddress();
    if (!address) return std::string("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    // The constructor is private, so `std::make_unique` could not reach it.
    std::unique_ptr<AccessibilityBus> bus(new AccessibilityBus());
    bus->timeoutMs_ = static_cast<int>(timeout.count());
    std::string failure;
    bus->session_ = busConnection(*address, failure);
    if (!bus->session_) return "the session bus did not answer: " + failure;

    // The launcher is started on demand; give it longer than a status query.
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(bus->session_.get(), launcherName, launcherPath, launcherName,
                                                  "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out()));
    if (!reply) return "the accessibility bus launcher did not answer: " + error.message();
    const gchar* accessibilityAddress = nullptr;
    // `&s` borrows the text from `reply`, so it is copied into `address_` while the reply is still
    // alive.
    g_variant_get(reply.get(), "(&s)", &accessibilityAddress);
    if (!accessibilityAddress || !*accessibilityAddress) return std::string("the accessibility bus has no address");
    bus->address_ = accessibilityAddress;
    bus->accessibility_ = busConnection(bus->address_, failure);
    if (!bus->accessibility_) return "the accessibility bus did not answer: " + failure;
    return bus;
}

// Keeps "switched off" apart from "no answer": `requestTrust` switches accessibility on only for a
// definite false.
std::optional<bool> AccessibilityBus::isEnabled() {
    GVariantPtr reply(g_dbus_connection_call_sync(
        session_.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", statusInterface, "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        timeoutMs_, nullptr, nullptr));
    if (!reply) return std::nullopt;
    GVariantPtr value;
    {
        GVariant* inner = nullptr;
        // `v` hands out a new reference to the inner value, which `value` takes over and releases.
        g_variant_get(reply.get(), "(v)", &inner);
        value.reset(inner);
    }
    // The `(v)` check on the reply says nothing about what the variant holds, and
    // `g_variant_get_boolean` requires a boolean.
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(value.get()) != FALSE;
}

// Any reply counts as accepted, since a refusal comes back as a D-Bus error and so as null. The
// state is not read back.
bool AccessibilityBus::enable() {
    GVariantPtr reply(g_dbus_connection_call_sync(
        session_.get(), launcherName, launcherPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", statusInterface, "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, timeoutMs_, nullptr, nullptr));
    return reply != nullptr;
}

// Blocks the calling thread until the reply, an error or the time-out. NO_AUTO_START makes a call
// to a name without an owner fail instead of launching a service.
GVariantPtr AccessibilityBus::call(const std::string& busName, const std::string& path, const char* interface,
                                   const char* method, GVariant* parameters, const GVariantType* replyType,
                                   int timeoutMs, bool* timedOut) {
    if (timedOut) *timedOut = false;
    if (!accessibility_ || busName.empty() || path.empty() || timeoutMs <= 0) {
        // GDBus would have consumed floating parameters; as no call is made here, they are sunk
        // and released at once or they would leak.
        if (parameters) GVariantPtr(g_variant_ref_sink(parameters));
        return nullptr;
    }
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_sync(accessibility_.get(), busName.c_str(), path.c_str(), interface,
                                                  method, parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  timeoutMs, nullptr, error.out()));
    if (!reply) {
        // Other errors, such as an unknown method or a vanished name, leave this false.
        if (timedOut) *timedOut = error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        log::debug("accessibility: %s of %s%s failed within %d ms: %s", method, busName.c_str(), path.c_str(), timeoutMs,
                   error.message().c_str());
    }
    return reply;
}

// The type of the returned value is unchecked, so a caller must test it before reading, as `text`
// and `referenceIn` do.
GVariantPtr AccessibilityBus::property(const std::string& busName, const std::string& path, const char* interface,
                                       const char* name, int timeoutMs, bool* timedOut) {
    GVariantPtr reply = call(busName, path, "org.freedesktop.DBus.Properties", "Get",
                             g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"), timeoutMs, timedOut);
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply.get(), "(v)", &value);
    return GVariantPtr(value);
}

// The bus daemon answers, not the application, so a hung application can still be identified.
std::optional<std::uint32_t> AccessibilityBus::processOf(const std::string& busName, int timeoutMs) {
    GVariantPtr reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "GetConnectionUnixProcessID", g_variant_new("(s)", busName.c_str()),
                             G_VARIANT_TYPE("(u)"), timeoutMs);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return pid;
}

namespace {

// Joins the 32-bit words of an `(au)` reply, lowest first: {0x1002, 0x1} gives 0x100001002, that
// is bits 1, 12 and 32. An empty array gives 0, which means no states rather than no answer.
std::uint64_t stateBits(GVariant* reply) {
    GVariantPtr words(g_variant_get_child_value(reply, 0));
    gsize count = 0;
    // `bits` points into `words`, which must therefore outlive the loop.
    const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &count, sizeof(guint32)));
    std::uint64_t states = 0;
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined; a third
    // word would need a shift by 64, so it is ignored.
    for (gsize word = 0; word < count && word < 2; ++word) states |= static_cast<std::uint64_t>(bits[word]) << (32 * word);
    return states;
}

using StatesAnswer = std::function<void(std::optional<std::uint64_t>, bool)>;

// Takes back the callback that `statesLater` allocated, so it is freed on both paths after running
// once.
void statesAnswered(GObject* connection, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StatesAnswer> answered(static_cast<StatesAnswer*>(data));
    ErrorSlot error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, error.out()));
    if (!reply) {
        log::debug("accessibility: GetState failed: %s", error.message().c_str());
        (*answered)(std::nullopt, error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT));
        return;
    }
    (*answered)(stateBits(reply.get()), false);
}

}  // namespace

std::optional<std::uint64_t> AccessibilityBus::states(const std::string& busName, const std::string& path,
                                                     int timeoutMs, bool* timedOut) {
    GVariantPtr reply = call(busName, path, "org.a11y.atspi.Accessible", "GetState", nullptr,
                             G_VARIANT_TYPE("(au)"), timeoutMs, timedOut);
    if (!reply) return std::nullopt;
    return stateBits(reply.get());
}

void AccessibilityBus::statesLater(const std::string& busName, const std::string& path, int timeoutMs,
                                   std::function<void(std::optional<std::uint64_t>, bool timedOut)> answered) {
    // On this path `answered` runs before `statesLater` returns, so a caller must not count on it
    // coming later. Only a time limit of zero or less is reported as timed out.
    if (!accessibility_ || busName.empty() || path.empty() || timeoutMs <= 0) {
        answered(std::nullopt, timeoutMs <= 0);
        return;
    }
    // The copied callback travels as user data and `this` does not, so the answer may arrive after
    // this object is gone.
    g_dbus_connection_call(accessibility_.get(), busName.c_str(), path.c_str(), "org.a11y.atspi.Accessible",
                           "GetState", nullptr, G_VARIANT_TYPE("(au)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs,
                           nullptr, statesAnswered, new StatesAnswer(std::move(answered)));
}

// Looks only at the local end of the connection: no message is sent and nothing waits.
bool AccessibilityBus::answers() { return accessibility_ && !g_dbus_connection_is_closed(accessibility_.get()); }

}  // namespace pb::atspi
