// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Opened.h"
#include "platform/ProcessId.h"
#include "platform/TaskQueue.h"
#include "platform/gnome/ExtensionState.h"

namespace pb::gnome {

// The focus window as the Shell knows it.
struct ShellWindow {
    ProcessId pid = 0;
    std::string wmClass;
    std::string client;  // "wayland" or "x11"
    std::string title;   // empty in a press's report
};

// A Ctrl+V the extension's binding took; it waits for Take or Pass.
struct ShellPress {
    std::uint32_t serial = 0;
    std::int64_t timeMicros = 0;  // CLOCK_MONOTONIC, as steady_clock
    ShellWindow window;
};

// Our connection to the extension, on a session-bus connection and a thread of its own (GLib's
// main context of that thread): the extension's signals and our timers run there; the main
// thread makes bounded blocking calls or hands work to it. The extension checks who we are by
// this connection, and lets Ctrl+V go when it closes.
class ShellKeysConnection {
public:
    struct Handlers {
        std::function<void(const ShellPress&)> pressed;   // on this connection's thread
        std::function<void(const std::string&)> input;     // "focus", "key", "button"
        std::function<void(bool)> extensionPresent;       // the extension's name came or went
    };

    // Connects and greets the extension; fails with the status reason when it cannot be used.
    static Opened<ShellKeysConnection> open(std::chrono::milliseconds limit);
    // The Shell's and the extension's word on the extension, without keeping a connection.
    static ExtensionReport ask(std::chrono::milliseconds limit);
    ~ShellKeysConnection();

    // Before anything is armed; they run on this connection's thread.
    void setHandlers(Handlers handlers);

    // Fire and forget, in order; a refusal is logged and kept (`refusal`).
    void arm(bool on);
    void answer(std::uint32_t serial, bool pass);
    void watchInput(bool on);
    // Blocking, bounded: returns once the extension has let go of Ctrl+V (or the limit passed).
    bool disarmNow();
    // Blocking, bounded: sent only while the focus window is `pid`'s.
    bool sendPaste(ProcessId pid);
    std::optional<ShellWindow> focusWindow();

    // Runs `task` on this connection's thread after `delay`.
    void after(std::chrono::milliseconds delay, std::function<void()> task);

    // Why the extension last refused to arm (another bridge holds Ctrl+V, ...); cleared by a success.
    std::optional<StatusReason> refusal() const;
    bool extensionPresent() const { return present_.load(); }

private:
    ShellKeysConnection(GDBusConnection* bus, std::chrono::milliseconds limit);
    void run();
    void onThread(std::function<void()> task);
    void callAsync(const char* method, GVariant* parameters);
    GVariant* callSync(const char* method, GVariant* parameters, const char* replyType, std::string* error);
    void greetAgain();
    void callEnded();

    static void onSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                         GVariant* parameters, gpointer self);
    static void onAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
    static void onVanished(GDBusConnection*, const gchar*, gpointer self);

    GDBusConnection* bus_;
    int timeoutMs_;
    GMainContext* context_;
    GMainLoop* loop_;
    Handlers handlers_;  // written before the first signal can come, read on this thread only
    guint subscription_ = 0;
    guint watch_ = 0;
    bool everVanished_ = false;  // this thread only
    int inFlight_ = 0;           // this thread only: asynchronous calls not answered yet
    bool quitting_ = false;      // this thread only
    std::atomic<bool> present_{true};
    mutable std::mutex mutex_;
    std::optional<StatusReason> refusal_;  // under mutex_
    TaskQueue tasks_;  // work handed to this thread
    std::thread thread_;
};

}  // namespace pb::gnome
