// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/KdeSession.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/BackgroundProcess.h"
#include "platform/Log.h"
#include "platform/SessionBus.h"
#include "platform/kde/GLibValues.h"
#include "platform/kde/ShortcutMessages.h"

namespace pb::kde {

namespace {


// Runs a thread with a GLib loop of its own for the bridge's dealings with kglobalaccel and KWin.
// start connects to the bus, clears what vanished bridges left, opens the fake input, subscribes
// to shortcut signals, loads the active-window script and starts a guard process. Shortcut signals
// then go to shortcutHandler_ and window reports to active_, while post brings later work onto the
// thread. mutex_ covers active_ and shortcutRefused_, which the getters read. The guard waits on a
// pipe and, once the bridge is gone, releases its shortcut and script.
constexpr const char* kglobalaccel = "org.kde.kglobalaccel";
constexpr const char* kglobalaccelPath = "/kglobalaccel";
constexpr const char* kglobalaccelInterface = "org.kde.KGlobalAccel";
constexpr const char* kwin = "org.kde.KWin";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* componentInterface = "org.kde.kglobalaccel.Component";
// A session service that stops answering costs at most this per call.
constexpr int callLimitMs = 1000;

// Used by startGuard to start the guard and by serveShortcutGuardIfAsked to recognise it, so both
// sides go by the same variable and switch.
constexpr BackgroundHandOver guardHandOver{"PASTE_BRIDGE_SHORTCUT_GUARD", "--release-kde-shortcut"};

GDBusConnection* connectSessionBus(std::string& why) { return connectToSessionBus(why); }

// One method call; `arguments` is floating and always consumed. Null on any failure, `why` says.
GVariant* callMethod(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                     const char* method, GVariant* arguments, const char* replyType, std::string* why = nullptr) {
    // NO_AUTO_START makes a call to a service that is not running fail instead of launching it.
    // When replyType is given, a reply of another type fails too, so callers can unpack a non-null
    // reply without checking its type.
    ErrorSlot error;
    GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, arguments,
                                                  replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, callLimitMs, nullptr, error.out());
    if (!reply && why) *why = error.message();
    return reply;
}

// Signal 0 only tests whether the pid exists. EPERM means that it does but belongs to another
// user, so it counts as running.
bool processRuns(ProcessId pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// What a bridge (`pid`) leaves in the session: its shortcut and its script. Each call is bounded.
void releaseWhatIsLeft(GDBusConnection* bus, ProcessId pid) {
    // The results are not looked at, so a kglobalaccel that does not answer cannot keep the script
    // from being unloaded. Each temporary GVariantPtr frees its reply at once.
    GVariantPtr(callMethod(bus, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "setInactive",
                           actionIdArguments(pid), nullptr));
    GVariantPtr(callMethod(bus, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "unRegister",
                           actionIdArguments(pid), nullptr));
    const std::string plugin = activeWindowPluginName(pid);
    GVariantPtr(callMethod(bus, kwin, scriptingPath, scriptingInterface, "unloadScript",
                           g_variant_new("(s)", plugin.c_str()), "(b)"));
}

// The names must match activeWindowInterface and activeWindowMethod, which the script calls. GDBus
// checks incoming arguments against this description, so the handler can unpack three strings
// without a check of its own.
constexpr const char* activeWindowIntrospection =
    "<node><interface name='org.pastebridge.ActiveWindow'><method name='Activated'>"
    "<arg type='s' name='pid' direction='in'/><arg type='s' name='resourceClass' direction='in'/>"
    "<arg type='s' name='caption' direction='in'/></method></interface></node>";

}  // namespace

KdeSession::KdeSession() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    // The context is made the thread's default because GDBus delivers signals and method calls to
    // the default context of the thread that subscribed or registered.
    thread_ = std::thread([context = context_, loop = loop_] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

Opened<KdeSession> KdeSession::open() {
    std::unique_ptr<KdeSession> session(new KdeSession());
    // A failed start leaves its reason in the two members. The session is destroyed on return, and
    // its destructor releases whatever start had reached.
    if (!session->call([raw = session.get()] { return raw->start(); }))
        return Opened<KdeSession>::failed(session->failure_, session->failureCode_);
    return session;
}

KdeSession::~KdeSession() {
    call([this] {
        if (bus_) {
            if (registered_) {
                GVariantPtr(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "setInactive",
                                       actionIdArguments(::getpid()), nullptr));
                GVariantPtr(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "unRegister",
                                       actionIdArguments(::getpid()), nullptr));
                log::debug("keyboard: our Ctrl+V shortcut is removed from kglobalaccel");
            }
            unloadScript();
            // An id is 0 until its subscription or registration was made. They have to go before
            // this object does, since their callbacks hold a raw pointer to it.
            if (pressedId_) g_dbus_connection_signal_unsubscribe(bus_, pressedId_);
            if (releasedId_) g_dbus_connection_signal_unsubscribe(bus_, releasedId_);
            if (objectId_) g_dbus_connection_unregister_object(bus_, objectId_);
            // Sends out what is still queued before our reference to the connection is dropped.
            g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
            bus_ = nullptr;
        }
        fakeInput_.reset();
        // Without this the loop would run on and the join below would never return.
        g_main_loop_quit(loop_);
    });
    thread_.join();
    // The guard has nothing left to do; it sees the pipe's end and leaves.
    lifeline_.reset();
    // Freed only after the join, because the thread uses both until it ends.
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void KdeSession::post(std::function<void()> task) {
    // The task lives on the heap because it outlasts this call. The destroy notify deletes it when
    // the source goes, so a task that never got to run is freed as well.
    auto* owned = new std::function<void()>(std::move(task));
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context_);
    // The context holds its own reference since the attach; ours is no longer needed.
    g_source_unref(source);
}

std::optional<ActiveWindow> KdeSession::activeWindow() const {
    std::lock_guard lock(mutex_);
    // Pid 0: no window is active, or one whose process KWin does not know.
    if (!active_ || active_->pid <= 0) return std::nullopt;
    return active_;
}

// Empty both while the shortcut is held and while nobody wants it, so an empty answer does not
// mean that we hold Ctrl+V.
std::optional<StatusReason> KdeSession::shortcutUnavailable() const {
    std::lock_guard lock(mutex_);
    return shortcutRefused_;
}

bool KdeSession::start() {
    bus_ = connectSessionBus(failure_);
    if (!bus_) {
        failureCode_ = StatusReason::noSessionBus;
        return false;
    }
    std::string why;
    // Asked only to learn whether kglobalaccel answers; the list itself is not used.
    GVariantPtr components(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface,
                                      "allMainComponents", nullptr, nullptr, &why));
    if (!components) {
        failure_ = "kglobalaccel does not answer: " + why;
        failureCode_ = StatusReason::noGlobalShortcuts;
        return false;
    }
    // Done before we ask for anything ourselves, so that a dead bridge's shortcut is not still
    // sitting on Ctrl+V when ours is requested.
    removeAbandoned();
    // A session without fake input still opens. keysUnavailable_ then holds the reason, and
    // createTap refuses with it.
    if (auto input = FakeInput::open()) {
        fakeInput_ = input.take();
    } else {
        keysUnavailable_ = input.code().value_or(StatusReason::noKeyboardTap);
        log::warn("keyboard: %s", input.failure().c_str());
    }
    const std::string path(componentPath);
    auto onSignal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                       GVariant* parameters, gpointer data) {
        const gchar *component = nullptr, *action = nullptr;
        gint64 timestamp = 0;
        // g_variant_get needs a value of exactly the type its format names, so a signal of another
        // shape is dropped first.
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssx)"))) return;
        // "&s" borrows the strings from parameters: nothing is to be freed, and they must not be
        // kept beyond this callback.
        g_variant_get(parameters, "(&s&sx)", &component, &action, &timestamp);
        // Bridges share the component and so its signals; the pid in the action name tells ours
        // from another bridge's.
        if (action != actionName(::getpid())) return;
        static_cast<KdeSession*>(data)->shortcutSignal(std::string_view(signal) == "globalShortcutPressed");
    };
    pressedId_ = g_dbus_connection_signal_subscribe(bus_, kglobalaccel, componentInterface, "globalShortcutPressed",
                                                    path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this,
                                                    nullptr);
    releasedId_ = g_dbus_connection_signal_subscribe(bus_, kglobalaccel, componentInterface,
                                                     "globalShortcutReleased", path.c_str(), nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, onSignal, this, nullptr);
    // Must come before loadScript: the script reports the active window as soon as it runs, and
    // needs an object to call.
    registerActiveWindowObject();
    loadScript();
    if (!startGuard()) log::warn("keyboard: no guard: a bridge killed while armed would leave Ctrl+V taken");
    return true;
}

void KdeSession::removeAbandoned() {
    // Each bridge's action in our component carries its pid. Those whose process no longer runs
    // are released here just as their guard would have done, which covers a guard that was never
    // started or was killed too.
    GVariantPtr names(callMethod(bus_, kglobalaccel, std::string(componentPath).c_str(), componentInterface,
                                 "shortcutNames", g_variant_new("(s)", "default"), "(as)"));
    for (const std::string& action : abandonedActions(names.get(), processRuns)) {
        const ProcessId pid = actionOwner(action);
        releaseWhatIsLeft(bus_, pid);
        log::info("keyboard: removed the Ctrl+V shortcut a vanished bridge (pid %d) left in kglobalaccel", pid);
    }
}

bool KdeSession::holdShortcut(bool on) {
    if (!bus_) return false;
    const ProcessId self = ::getpid();
    if (!on) {
        // Only lets go of the key; the action stays registered, so the next arming needs just
        // setShortcut.
        if (held_)
            GVariantPtr(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "setInactive",
                                   actionIdArguments(self), nullptr));
        held_ = false;
        // Not wanted, nothing refused: the next arming asks again.
        std::lock_guard lock(mutex_);
        shortcutRefused_.reset();
        return true;
    }
    // Already ours: repeated arming costs no call to the bus.
    if (held_) return true;
    if (!registered_) {
        GVariantPtr(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "doRegister",
                               doRegisterArguments(self), nullptr));
        registered_ = true;
    }
    std::string why;
    GVariantPtr keys(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface, "setShortcut",
                                setControlVArguments(self), "(ai)", &why));
    // A call that went through is not yet a grant. The reply lists the keys kglobalaccel gave the
    // action, and only Ctrl+V among them counts as held.
    held_ = holdsControlV(keys.get());
    std::lock_guard lock(mutex_);
    if (held_) {
        shortcutRefused_.reset();
        return true;
    }
    // Looked up only after a refusal, to tell a key that someone else owns from a kglobalaccel
    // that would not give it for another reason.
    const auto others = otherOwnersOfShortcut();
    shortcutRefused_ = others.empty() ? StatusReason::noGlobalShortcuts : StatusReason::shortcutTaken;
    if (!keys)
        log::warn("keyboard: kglobalaccel did not take our Ctrl+V: %s", why.c_str());
    else if (!others.empty())
        log::warn("keyboard: Ctrl+V is %s's global shortcut: ours was refused", others.front().c_str());
    else
        log::warn("keyboard: kglobalaccel refused Ctrl+V as our global shortcut");
    return false;
}

std::vector<std::string> KdeSession::otherOwnersOfShortcut() {
    if (!bus_) return {};
    GVariantPtr owners(callMethod(bus_, kglobalaccel, kglobalaccelPath, kglobalaccelInterface,
                                  "getGlobalShortcutsByKey", shortcutsByKeyArguments(), "(a(ssssssaiai))"));
    return otherOwnersOfControlV(owners.get());
}

bool KdeSession::type(const std::vector<FakeInput::KeyChange>& keys) {
    if (!fakeInput_ || fakeInput_->lost()) return false;
    // Our own Ctrl+V would be caught by our shortcut: it is out of the way while KWin handles the keys.
    const bool wasHeld = held_;
    if (wasHeld) holdShortcut(false);
    const bool sent = fakeInput_->send(keys);
    // Taken back even when the send failed, so typing leaves the arming as it was. Should another
    // component have claimed Ctrl+V in between, holdShortcut records that refusal.
    if (wasHeld) holdShortcut(true);
    if (!sent) log::warn("keyboard: KWin's fake input connection is lost");
    return sent;
}

void KdeSession::shortcutSignal(bool pressed) {
    if (shortcutHandler_) shortcutHandler_(pressed);
}

void KdeSession::registerActiveWindowObject() {
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<KdeSession*>(data);
            // Only KWin tells us which window is active.
            GVariantPtr owner(callMethod(self->bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                         "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", kwin), "(s)"));
            // sender is a unique name such as ":1.7" and never the well-known one, so it is
            // compared with the name's current owner, looked up for each call because KWin may
            // restart under a new one. Without an owner kwinName stays null and the call is
            // refused.
            const gchar* kwinName = nullptr;
            if (owner) g_variant_get(owner.get(), "(&s)", &kwinName);
            if (!kwinName || std::string_view(kwinName) != sender) {
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                           "only KWin reports the active window");
                return;
            }
            const gchar *pid, *resourceClass, *caption;
            g_variant_get(parameters, "(&s&s&s)", &pid, &resourceClass, &caption);
            // An unreadable report is passed on as nothing, since even that shows that the script
            // is running and its file can go.
            self->activated(readActivation(pid, resourceClass, caption));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    ErrorSlot error;
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(activeWindowIntrospection, error.out());
    // Without the object the session still opens, but activeWindow stays empty and postToPid sends
    // no keys.
    if (!node) return;
    objectId_ = g_dbus_connection_register_object(bus_, std::string(activeWindowObject).c_str(), node->interfaces[0],
                                                  &vtable, this, nullptr, nullptr);
    // The registration keeps its own reference to the interface description, so the parsed node
    // can go.
    g_dbus_node_info_unref(node);
}

void KdeSession::activated(std::optional<ActiveWindow> window) {
    // The script runs, so KWin has read its file (it reads it on a thread of its own after `start`). Removed
    // now: we usually end by _exit, with no destructor to do it.
    if (!scriptPath_.empty()) {
        ::unlink(scriptPath_.c_str());
        scriptPath_.clear();
    }
    // The last window known stays in place when a report could not be read.
    if (!window) return;
    std::lock_guard lock(mutex_);
    // Compares all three fields, so a new caption on the same window is logged too, while a
    // repeated report is not.
    if (active_ != window)
        log::debug("desktop: KWin's active window: pid %d, class %s", window->pid, window->resourceClass.c_str());
    active_ = std::move(window);
}

void KdeSession::loadScript() {
    const gchar* unique = g_dbus_connection_get_unique_name(bus_);
    // With no unique name, or one that activeWindowScript turns down, there is nowhere for the
    // script to report to and none is loaded.
    const auto script = unique ? activeWindowScript(unique) : std::nullopt;
    if (!script) return;
    // KWin reads it as its own user: a file of ours, readable, gone with us.
    std::string path = std::string(g_get_tmp_dir()) + "/paste-bridge-kwin-XXXXXX";
    // mkstemp replaces the X's in place, so path holds the real file name from here on.
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return;
    FileDescriptor file(fd);
    ::fchmod(fd, 0644);
    // A partial write counts as a failure, or KWin would be given half a script.
    if (::write(fd, script->data(), script->size()) != static_cast<ssize_t>(script->size())) {
        ::unlink(path.c_str());
        return;
    }
    const std::string plugin = activeWindowPluginName(::getpid());
    // Clears a script of the same name, which an earlier process with our pid may have left: KWin
    // does not load a second one under a name in use.
    GVariantPtr(callMethod(bus_, kwin, scriptingPath, scriptingInterface, "unloadScript",
                           g_variant_new("(s)", plugin.c_str()), "(b)"));
    std::string why;
    GVariantPtr id(callMethod(bus_, kwin, scriptingPath, scriptingInterface, "loadScript",
                              g_variant_new("(ss)", path.c_str(), plugin.c_str()), "(i)", &why));
    // A missing reply leaves -1, and KWin answers with a negative number for a script it does not
    // take, so one test below covers both.
    gint32 number = -1;
    if (id) g_variant_get(id.get(), "(i)", &number);
    if (number < 0) {
        log::warn("desktop: KWin did not load our active-window script: %s", id ? "refused" : why.c_str());
        ::unlink(path.c_str());
        return;
    }
    // loadScript only prepares the script; start runs it. The file has to stay after this returns,
    // so its path is kept for activated or unloadScript to delete.
    GVariantPtr(callMethod(bus_, kwin, scriptingPath, scriptingInterface, "start", nullptr, nullptr));
    scriptLoaded_ = true;
    scriptPath_ = path;
}

void KdeSession::unloadScript() {
    if (!scriptLoaded_) return;
    const std::string plugin = activeWindowPluginName(::getpid());
    GVariantPtr(callMethod(bus_, kwin, scriptingPath, scriptingInterface, "unloadScript",
                           g_variant_new("(s)", plugin.c_str()), "(b)"));
    // Still set when the script never reported, in which case activated has not removed the file.
    if (!scriptPath_.empty()) ::unlink(scriptPath_.c_str());
    scriptLoaded_ = false;
}

bool KdeSession::startGuard() {
    // O_CLOEXEC keeps programs the bridge starts from inheriting the write end. A copy there would
    // hold the pipe open after the bridge has died, and the guard would go on waiting.
    auto lifeline = Pipe::make(O_CLOEXEC);
    if (!lifeline) return false;
    if (!startBackgroundProcess(guardHandOver, lifeline->read.get(), std::chrono::seconds(5))) return false;
    // Held for as long as the session lives. The kernel closes it however the process ends, a kill
    // included, and that is what wakes the guard.
    lifeline_ = std::move(lifeline->write);
    return true;
}

// Gives nothing on an ordinary start, so the caller carries on as the bridge; otherwise it returns
// an exit code once the guard's work is over.
std::optional<int> serveShortcutGuardIfAsked(std::span<const std::string_view> arguments) {
    if (arguments.empty() || arguments.front() != guardHandOver.modeSwitch) return std::nullopt;
    auto handed = handedDescriptors(guardHandOver.variable);
    if (!handed) return 1;
    // Its starter, until the starter ends.
    const ProcessId bridge = ::getppid();
    // A closing terminal or Ctrl+C may signal the guard along with the bridge; it has to outlive
    // the bridge to clean up after it.
    for (int ignored : {SIGPIPE, SIGHUP, SIGINT}) ::signal(ignored, SIG_IGN);
    sayTakenOver(handed->ready);
    char byte;
    for (;;) {
        // Blocks until the write end is closed, which reads as 0. Bytes that do arrive are
        // ignored, and an interrupted read is tried again.
        const auto count = ::read(handed->kept.get(), &byte, 1);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
    }
    std::string why;
    GDBusConnection* bus = connectSessionBus(why);
    if (!bus) return 0;
    // Runs after an orderly end too, when the destructor has already released the same things. The
    // pid read before the wait is what names the action and the script.
    releaseWhatIsLeft(bus, bridge);
    g_object_unref(bus);
    return 0;
}

}  // namespace pb::kde
