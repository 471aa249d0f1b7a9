// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Opened.h"
#include "platform/kde/ActiveWindowScript.h"
#include "platform/kde/FakeInput.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace pb::kde {

// What the bridge holds of a KDE Plasma session, on one thread of its own that runs a
// private GLib main context: its session bus connection (kglobalaccel, KWin's
// scripting, the active-window script's calls back), our Ctrl+V global shortcut and
// KWin's fake input. Other threads hand it work (`post`, `call`); only the active
// window and what could not be opened are read from anywhere.
//
// The shortcut is ours only while held: kglobalaccel keeps a registration, and grabs
// its key, after its registrant's bus name is gone, so a guard process (this program
// again) takes it back when we vanish by any route, and each start removes what a
// vanished bridge left.
class KdeSession {
public:
    static Opened<KdeSession> open();
    ~KdeSession();
    KdeSession(const KdeSession&) = delete;
    KdeSession& operator=(const KdeSession&) = delete;

    // Any thread.
    std::optional<ActiveWindow> activeWindow() const;
    // Why no key can be typed (fake input not granted), or nothing.
    std::optional<StatusReason> keysUnavailable() const { return keysUnavailable_; }
    std::optional<StatusReason> shortcutUnavailable() const;

    void post(std::function<void()> task);
    template <typename Task>
    auto call(Task task) -> std::invoke_result_t<Task&> {
        using Result = std::invoke_result_t<Task&>;
        if (onThread()) return task();
        std::packaged_task<Result()> job(std::move(task));
        auto result = job.get_future();
        post([&job] { job(); });
        return result.get();
    }
    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    // The session thread only.
    // Holds Ctrl+V as our global shortcut, or lets it go (inactive: kglobalaccel passes the key).
    // False when another component has it or kglobalaccel did not take it.
    bool holdShortcut(bool on);
    bool holdsShortcut() const { return held_; }
    // The other components that bind Ctrl+V, as "component/action".
    std::vector<std::string> otherOwnersOfShortcut();
    // Whoever is told of our shortcut's presses (true) and releases (false).
    void onShortcut(std::function<void(bool pressed)> handler) { shortcutHandler_ = std::move(handler); }
    // Types the keys through fake input with our shortcut out of their way. False when
    // fake input is not ours or the connection is lost.
    bool type(const std::vector<FakeInput::KeyChange>& keys);
    GMainContext* context() const { return context_; }

private:
    KdeSession();
    bool start();
    void removeAbandoned();
    void loadScript();
    void unloadScript();
    void activated(std::optional<ActiveWindow> window);
    void shortcutSignal(bool pressed);
    void registerActiveWindowObject();
    bool startGuard();

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    // Session thread only.
    GDBusConnection* bus_ = nullptr;
    unsigned objectId_ = 0;
    unsigned pressedId_ = 0;
    unsigned releasedId_ = 0;
    bool scriptLoaded_ = false;
    bool registered_ = false;
    bool held_ = false;
    std::unique_ptr<FakeInput> fakeInput_;
    std::function<void(bool)> shortcutHandler_;
    std::string scriptPath_;
    FileDescriptor lifeline_;  // the guard's pipe: it acts once this end is closed

    std::optional<StatusReason> keysUnavailable_;  // set before the thread is shared
    mutable std::mutex mutex_;
    std::optional<ActiveWindow> active_;        // guarded by mutex_
    std::optional<StatusReason> shortcutRefused_;  // guarded by mutex_
    std::string failure_;                       // set during start
    std::optional<StatusReason> failureCode_;
};

// In a process this program started as a guard: waits for the bridge that started it
// to end, then takes back its shortcut and script, and returns the exit status.
// Nothing for every other process.
std::optional<int> serveShortcutGuardIfAsked(std::span<const std::string_view> arguments);

}  // namespace pb::kde
