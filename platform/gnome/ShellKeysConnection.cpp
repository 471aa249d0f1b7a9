// SPDX-License-Identifier: Apache-2.0
#include "platform/gnome/ShellKeysConnection.h"

#include <future>
#include <string_view>

#include "platform/Log.h"
#include "platform/SessionBus.h"
#include "platform/gnome/ShellKeysInterface.h"

namespace pb::gnome {

namespace {

// Speaks D-Bus with the GNOME Shell extension over one bus connection and a worker thread with its
// own GLib main context. Opening greets the extension first, and only then starts the thread,
// which subscribes to signals and watches the bus name before the constructor returns.
// Asynchronous calls are queued to that thread and leave in order, while synchronous ones go out
// straight from the caller's thread. Handlers, the in-flight count and the quitting flag belong to
// the worker, the refusal sits under a mutex and presence is atomic. Teardown lets open calls end,
// joins the thread, then closes the bus.
struct VariantUnref {
    void operator()(GVariant* value) const {
        if (value) g_variant_unref(value);
    }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct ErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Free {
    void operator()(gchar* text) const { g_free(text); }
};
using GCharPtrHolder = std::unique_ptr<gchar, Free>;

struct ObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

GDBusConnection* connect(std::string* failure) { return connectToSessionBus(*failure); }

// Gives the D-Bus error name, or an empty string for no error and for errors raised locally, such
// as a timeout. The name is copied out before the holder frees it.
std::string remoteError(GError* error) {
    if (!error) return "";
    if (GCharPtrHolder name{g_dbus_error_get_remote_error(error)}; name.get()) return name.get();
    return "";
}

// The extension's error names, as the host's status names them.
std::optional<StatusReason> reasonFor(std::string_view remote) {
    // Only the ending is compared, so the prefix does not matter; for any other name the caller
    // picks its own fallback.
    if (remote.ends_with(".Outdated")) return StatusReason::gnomeExtensionOutdated;
    if (remote.ends_with(".Taken")) return StatusReason::shortcutTaken;
    return std::nullopt;
}

// Greetings after a first one that timed out, each with the same limit.
constexpr int busyShellAttempts = 4;

// Both blocking calls get the whole of timeoutMs, so with 500 ms one round can last about a
// second.
ExtensionReport askOn(GDBusConnection* bus, int timeoutMs) {
    ExtensionReport report;
    GError* raw = nullptr;
    // The Shell itself is asked first, as it can describe the extension even when that is not on
    // the bus. A failure is not logged; it just leaves shellAnswered unset.
    VariantPtr info(g_dbus_connection_call_sync(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
        g_variant_new("(s)", std::string(extensionUuid).c_str()), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &raw));
    ErrorPtr(raw).reset();
    if (info) {
        report.shellAnswered = true;
        // The reply is a tuple of one element, so child 0 is the dictionary of properties.
        VariantPtr fields(g_variant_get_child_value(info.get(), 0));
        double state = 0;
        // The state travels as a double; if it is absent or of another type the lookup fails and
        // the report keeps its default.
        if (g_variant_lookup(fields.get(), "state", "d", &state)) report.state = state;
    }
    // GLib expects the error slot to be null on entry, and it may still point at the error freed
    // above.
    raw = nullptr;
    VariantPtr hello(g_dbus_connection_call_sync(bus, std::string(busName).c_str(), std::string(objectPath).c_str(),
                                                 std::string(interfaceName).c_str(), "Hello",
                                                 g_variant_new("(u)", interfaceVersion), G_VARIANT_TYPE("(u)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (hello) {
        guint32 version = 0;
        g_variant_get(hello.get(), "(u)", &version);
        report.greetedVersion = version;
    } else if (error) {
        const std::string remote = remoteError(error.get());
        report.refusedOurVersion = remote.ends_with(".Outdated");
        report.refusedUs = remote.ends_with(".AccessDenied");
        // Only a timeout counts as busy, and busy is what makes open greet again; a refusal is
        // final at once.
        report.busy = g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        // These two names mean that nobody owns the bus name, which is ordinary when the extension
        // is off, so they are not logged.
        if (!remote.ends_with(".ServiceUnknown") && !remote.ends_with(".NameHasNoOwner"))
            log::info("gnome: the extension did not greet us: %s", error->message);
    }
    return report;
}

}  // namespace

ExtensionReport ShellKeysConnection::ask(std::chrono::milliseconds limit) {
    std::string failure;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(connect(&failure));
    // Without a session bus the caller gets a default report, not an error.
    if (!bus) return {};
    return askOn(bus.get(), static_cast<int>(limit.count()));
}

Opened<ShellKeysConnection> ShellKeysConnection::open(std::chrono::milliseconds limit) {
    std::string failure;
    GDBusConnection* bus = connect(&failure);
    if (!bus) return Opened<ShellKeysConnection>::failed(failure, StatusReason::noSessionBus);
    ExtensionReport report = askOn(bus, static_cast<int>(limit.count()));
    // Its name is there, its answer late: the Shell is busy (measured: GNOME Shell 48 just started on a loaded
    // machine let a greeting time out). Asked again for a while rather than going without native windows
    // for this process's whole life; a Shell that stays silent costs at most `busyShellAttempts` limits more.
    for (int attempt = 1; report.busy && attempt <= busyShellAttempts; ++attempt) {
        log::info("gnome: GNOME Shell is busy; greeting our extension again (%d of %d)", attempt, busyShellAttempts);
        // The whole report is replaced, so the last round alone decides the outcome.
        report = askOn(bus, static_cast<int>(limit.count()));
    }
    if (const auto problem = extensionProblem(report)) {
        // Until a connection object exists the bus reference is held here, so this path must drop
        // it; on success the object takes it over and releases it in its destructor.
        g_object_unref(bus);
        std::string why = "GNOME Shell extension " + std::string(extensionUuid) + ": " +
                          describeExtensionState(report.state);
        if (report.refusedUs) why += "; it refused this program (only the installed paste-bridge may use it)";
        if (report.busy) why += "; GNOME Shell did not answer our greeting in time";
        if (report.refusedOurVersion || report.greetedVersion)
            why += "; its interface version is not ours (" + std::to_string(interfaceVersion) + ")";
        return Opened<ShellKeysConnection>::failed(why, *problem);
    }
    return std::unique_ptr<ShellKeysConnection>(new ShellKeysConnection(bus, limit));
}

ShellKeysConnection::ShellKeysConnection(GDBusConnection* bus, std::chrono::milliseconds limit)
    : bus_(bus),
      timeoutMs_(static_cast<int>(limit.count())),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
    // The thread borrows this local promise, which works because the constructor waits for it
    // before returning.
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
        // GDBus delivers callbacks to the context that is the thread's default at the time of
        // subscribing, so this must precede the two registrations below. It also acquires the
        // context, so invocations from other threads are queued instead of running on the caller.
        g_main_context_push_thread_default(context_);
        // Signals to us alone: the extension sends them to our unique name.
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, std::string(busName).c_str(), std::string(interfaceName).c_str(), nullptr,
            std::string(objectPath).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ShellKeysConnection::onSignal, this,
            nullptr);
        watch_ = g_bus_watch_name_on_connection(bus_, std::string(busName).c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                &ShellKeysConnection::onAppeared, &ShellKeysConnection::onVanished,
                                                this, nullptr);
        started.set_value();
        run();
    });
    started.get_future().wait();
}

ShellKeysConnection::~ShellKeysConnection() {
    // The subscription and the flags belong to the worker, so teardown starts there and not on the
    // destroying thread.
    onThread([this] {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_bus_unwatch_name(watch_);
        // Calls under way end first (each owns what its answer frees), a second at most.
        quitting_ = true;
        // With nothing open the loop ends now. Otherwise callEnded stops it at the last answer,
        // and the timer covers an answer that stays out.
        if (inFlight_ == 0) {
            g_main_loop_quit(loop_);
        } else {
            after(std::chrono::milliseconds(1000), [this] { g_main_loop_quit(loop_); });
        }
    });
    // The thread uses the bus, loop and context until run returns, so none of them may be released
    // before this join.
    if (thread_.joinable()) thread_.join();
    // Closing the connection is what lets the extension drop Ctrl+V, whatever was armed.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void ShellKeysConnection::run() {
    // Returns once the teardown task, its timer or callEnded quits the loop. Sources that are
    // ready by then are still dispatched, without blocking, until none is left.
    g_main_loop_run(loop_);
    // Whatever was still queued for this thread is dropped with it.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

// Waiting for the swap keeps the captured references valid. It also means that no old handler is
// still running on return, since handlers run on that same thread; GnomeTap's destructor passes
// empty handlers before it disarms.
void ShellKeysConnection::setHandlers(Handlers handlers) {
    std::promise<void> done;
    onThread([this, &handlers, &done] {
        handlers_ = std::move(handlers);
        done.set_value();
    });
    done.get_future().wait();
}

void ShellKeysConnection::onThread(std::function<void()> task) {
    // Handed over under a lock of ours, not only GLib's, so that a thread checker sees the hand-over.
    tasks_.push(std::move(task));
    // From another thread this queues a one-shot source on the context; on the worker itself GLib
    // runs it at once, before onThread returns.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            static_cast<ShellKeysConnection*>(data)->tasks_.runAll();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Balances the increment made before each asynchronous call, on success and failure alike. With
// two calls open at shutdown the count goes 2, 1, 0, and only the last answer quits the loop.
void ShellKeysConnection::callEnded() {
    if (--inFlight_ == 0 && quitting_) g_main_loop_quit(loop_);
}

void ShellKeysConnection::after(std::chrono::milliseconds delay, std::function<void()> task) {
    // The delay must not be negative: as a guint, -1 ms would become a wait of about 49 days.
    // GnomeTap clamps its remaining time to zero for this call.
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    // GLib carries a single pointer, so the task is boxed; the destroy callback frees it when the
    // source goes, whether or not it fired.
    auto* boxed = new std::function<void()>(std::move(task));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    // The context holds its own reference after the attach, so ours can go.
    g_source_unref(source);
}

// Only the method pointer is kept until the answer arrives, so it must be a string literal or live
// as long.
void ShellKeysConnection::callAsync(const char* method, GVariant* parameters) {
    // Floating until the call takes it; taken here so it survives the hop.
    GVariant* owned = parameters ? g_variant_ref_sink(parameters) : nullptr;
    onThread([this, method, owned] {
        struct Call {
            ShellKeysConnection* self;
            const char* method;
        };
        // Counted on the worker before the call leaves, so teardown running there later sees it as
        // open.
        ++inFlight_;
        g_dbus_connection_call(
            bus_, std::string(busName).c_str(), std::string(objectPath).c_str(), std::string(interfaceName).c_str(),
            method, owned, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs_, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* raw = nullptr;
                VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                ErrorPtr error(raw);
                // If this was the last call during shutdown, it merely asks the loop to stop; the
                // rest of this callback still runs before the thread can be joined.
                call->self->callEnded();
                const std::string_view method(call->method);
                if (method == "Disarm" && !error) log::info("keyboard: the Shell extension let go of Ctrl+V");
                // Only the outcome of Arm changes the refusal; for the other methods an error is
                // logged and goes no further.
                if (method != "Arm") {
                    if (error) log::info("gnome: the extension answered %s with: %s", call->method, error->message);
                    return;
                }
                if (!error) log::info("keyboard: the Shell extension holds Ctrl+V for us");
                // The refusal is read from other threads through refusal(), hence the lock.
                std::lock_guard lock(call->self->mutex_);
                if (error) {
                    log::warn("gnome: the extension refused to arm: %s", error->message);
                    // A name ending in ".Taken" becomes shortcutTaken, while a timeout, which has
                    // no remote name, falls back to noKeyboardTap.
                    call->self->refusal_ = reasonFor(remoteError(error.get())).value_or(StatusReason::noKeyboardTap);
                } else {
                    call->self->refusal_.reset();
                }
            },
            new Call{this, method});
        // The call holds its own reference by now; this drops the one taken before the hop.
        if (owned) g_variant_unref(owned);
    });
}

// Bypasses the worker's queue, so it can overtake asynchronous calls not yet sent. Null means
// failure, which includes a reply of another type than replyType; otherwise the caller owns the
// reply and must unref it.
GVariant* ShellKeysConnection::callSync(const char* method, GVariant* parameters, const char* replyType,
                                        std::string* failure) {
    GError* raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, std::string(busName).c_str(), std::string(objectPath).c_str(), std::string(interfaceName).c_str(),
        method, parameters, replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
        timeoutMs_, nullptr, &raw);
    ErrorPtr error(raw);
    if (error && failure) *failure = error->message;
    return reply;
}

// Returns before the extension has answered, so refusal() reflects this request only once its
// reply has arrived.
void ShellKeysConnection::arm(bool on) { callAsync(on ? "Arm" : "Disarm", nullptr); }

void ShellKeysConnection::answer(std::uint32_t serial, bool pass) {
    callAsync(pass ? "Pass" : "Take", g_variant_new("(u)", serial));
}

void ShellKeysConnection::watchInput(bool on) { callAsync("WatchInput", g_variant_new("(b)", on)); }

// Must not be called on the worker thread: the answer is dispatched there, so the wait could only
// run out.
bool ShellKeysConnection::disarmNow() {
    // Through this thread, so that it follows every Arm handed to it before.
    auto done = std::make_shared<std::promise<bool>>();
    // The promise is shared with the callback because a caller that gives up may be gone when the
    // answer comes.
    auto future = done->get_future();
    struct Call {
        ShellKeysConnection* self;
        std::shared_ptr<std::promise<bool>> done;
    };
    onThread([this, done] {
        ++inFlight_;
        g_dbus_connection_call(
            bus_, std::string(busName).c_str(), std::string(objectPath).c_str(), std::string(interfaceName).c_str(),
            "Disarm", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs_, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GError* raw = nullptr;
                VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
                ErrorPtr error(raw);
                call->self->callEnded();
                if (error)
                    log::info("gnome: letting go of Ctrl+V: %s", error->message);
                else
                    log::info("keyboard: the Shell extension let go of Ctrl+V");
                // An error leaves the reply null, so the caller gets false as soon as the call
                // fails, without waiting out the limit.
                call->done->set_value(reply != nullptr);
            },
            new Call{this, done});
    });
    // The extra 100 ms lets the call's own timeout be reported first: with a limit of 500 ms the
    // call fails at about 500 and the wait ends at 600.
    if (future.wait_for(std::chrono::milliseconds(timeoutMs_ + 100)) != std::future_status::ready) return false;
    // A promise destroyed before it was set makes get throw instead of returning a value.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;  // the thread ended first
    }
}

bool ShellKeysConnection::sendPaste(ProcessId pid) {
    std::string failure;
    VariantPtr reply(callSync("SendPaste", g_variant_new("(u)", static_cast<guint32>(pid)), "(b)", &failure));
    if (!reply) {
        log::info("gnome: the extension sent no paste: %s", failure.c_str());
        return false;
    }
    // GVariant writes a gboolean, which is an int, so a C++ bool must not stand here.
    gboolean sent = FALSE;
    g_variant_get(reply.get(), "(b)", &sent);
    return sent;
}

std::optional<ShellWindow> ShellKeysConnection::focusWindow() {
    std::string failure;
    VariantPtr reply(callSync("FocusWindow", nullptr, "(usss)", &failure));
    if (!reply) {
        log::debug("gnome: no focus window from the extension: %s", failure.c_str());
        return std::nullopt;
    }
    guint32 pid = 0;
    const gchar* wmClass = nullptr;
    const gchar* client = nullptr;
    const gchar* title = nullptr;
    // The & formats borrow the strings from the reply, so they are copied into the ShellWindow
    // while the reply is still held.
    g_variant_get(reply.get(), "(u&s&s&s)", &pid, &wmClass, &client, &title);
    // Pid 0 is treated as having no focus window, the same result as a failed call.
    if (pid == 0) return std::nullopt;
    return ShellWindow{static_cast<ProcessId>(pid), wmClass, client, title};
}

std::optional<StatusReason> ShellKeysConnection::refusal() const {
    // Returns a copy, since the worker may replace the value as soon as the lock is released.
    std::lock_guard lock(mutex_);
    return refusal_;
}

void ShellKeysConnection::greetAgain() {
    // A Shell restarted (X11 sessions: Alt+F2 r) or the extension enabled again: greeted afresh,
    // it knows us not yet and holds nothing for us.
    ++inFlight_;
    // Called on the worker, so the answer comes back there too. A failed greeting is not repeated;
    // the next one waits until the name has vanished and appeared again.
    g_dbus_connection_call(
        bus_, std::string(busName).c_str(), std::string(objectPath).c_str(), std::string(interfaceName).c_str(),
        "Hello", g_variant_new("(u)", interfaceVersion), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
        timeoutMs_, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<ShellKeysConnection*>(data);
            GError* raw = nullptr;
            VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            ErrorPtr error(raw);
            self->callEnded();
            // During shutdown the answer matters only to the in-flight count, so presence and
            // handlers are left alone.
            if (self->quitting_) return;
            guint32 version = 0;
            if (reply) g_variant_get(reply.get(), "(u)", &version);
            // Both a failed call and a different version make the extension unusable, and the
            // owner is then told it is absent.
            const bool usable = reply && version == interfaceVersion;
            if (!usable) log::warn("gnome: the extension came back but cannot be used: %s",
                                   error ? error->message : "another interface version");
            // Stored before the handler runs, so extensionPresent() already agrees with what the
            // handler is told.
            self->present_.store(usable);
            if (self->handlers_.extensionPresent) self->handlers_.extensionPresent(usable);
        },
        this);
}

void ShellKeysConnection::onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                   GVariant* parameters, gpointer data) {
    auto* self = static_cast<ShellKeysConnection*>(data);
    const std::string_view name(signal);
    // The type is checked before unpacking because g_variant_get requires a matching format;
    // signals with another name or signature are ignored.
    if (name == "Pressed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uxuss)"))) {
        ShellPress press;
        guint32 pid = 0;
        const gchar* wmClass = nullptr;
        const gchar* client = nullptr;
        gint64 time = 0;
        // The strings are borrowed from the parameters and copied into the press below, so the
        // press may outlive this callback.
        g_variant_get(parameters, "(uxu&s&s)", &press.serial, &time, &pid, &wmClass, &client);
        press.timeMicros = time;
        press.window = ShellWindow{static_cast<ProcessId>(pid), wmClass, client, {}};
        if (self->handlers_.pressed) self->handlers_.pressed(press);
    } else if (name == "Holding" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
        gboolean held = FALSE;
        g_variant_get(parameters, "(b)", &held);
        // After each Ctrl+V it sent: a Ctrl+V the user types from now on comes to us again.
        if (held)
            log::debug("keyboard: the Shell extension holds Ctrl+V again");
        else
            log::debug("keyboard: the Shell extension lets go of Ctrl+V for our paste");
    } else if (name == "Input" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sx)"))) {
        const gchar* kind = nullptr;
        gint64 time = 0;
        g_variant_get(parameters, "(&sx)", &kind, &time);
        // Only the kind is handed on; the time is unpacked just to match the signature.
        if (self->handlers_.input) self->handlers_.input(kind);
    }
}

void ShellKeysConnection::onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<ShellKeysConnection*>(data);
    // GLib also reports an owner that was there when the watch began. That one was greeted in
    // open, so a new greeting is needed only after a loss.
    if (self->everVanished_) self->greetAgain();
}

void ShellKeysConnection::onVanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<ShellKeysConnection*>(data);
    // Set before the early return, so that a loss following a failed greeting still leads to a new
    // greeting later.
    self->everVanished_ = true;
    // The exchange reports each loss once: if presence was already false, the owner has been told
    // and nothing is repeated.
    if (!self->present_.exchange(false)) return;
    log::warn("gnome: the Shell extension left the session bus: Ctrl+V in native windows is not seen");
    if (self->handlers_.extensionPresent) self->handlers_.extensionPresent(false);
}

}  // namespace pb::gnome
