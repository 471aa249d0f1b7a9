// SPDX-License-Identifier: Apache-2.0
// The GNOME tap against a stand-in for our Shell extension on a private session bus: what it asks the
// extension for, and the 100 ms claim of each press.
#include "platform/gnome/GnomeTap.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gnome/ShellKeysInterface.h"
#include "tests/support/ChildProcess.h"

namespace pb::gnome {
namespace {

using namespace std::chrono_literals;

// The logic's main thread, run by the test when it likes: a main thread that is busy does not run.
class ManualScheduler : public Scheduler {
public:
    // Queues the task and wakes a waiter but runs nothing, so any thread may post and the test
    // decides when the work happens.
    void postToMain(Task task) override {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(task));
        posted_.notify_all();
    }
    // The delay is dropped: a delayed task is ready as soon as it is posted and runs at the next
    // runReady().
    void postToMainAfter(Duration, Task task) override { postToMain(std::move(task)); }
    void runInBackground(Task task) override { std::thread(std::move(task)).detach(); }
    TimePoint now() const override { return Clock::now(); }

    // Returns at once if a task is already queued, and false if none arrives within the limit. The
    // task stays queued for runReady().
    bool waitForPost(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, limit, [&] { return !ready_.empty(); });
    }
    // Runs on the caller's thread, in posting order, what was queued at the time of the call. A
    // task posted meanwhile waits for the next call.
    void runReady() {
        std::deque<Task> tasks;
        {
            std::lock_guard lock(mutex_);
            // The queue is emptied under the lock but run outside it, so a task that posts another
            // one does not deadlock on the mutex.
            tasks.swap(ready_);
        }
        for (Task& task : tasks) task();
    }

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Task> ready_;
};

// GDBus checks arguments and replies against these signatures, so a change here needs the matching
// change in onCall().
constexpr const char* introspection = R"(<node><interface name="org.paste_bridge.ShellKeys1">
  <method name="Hello"><arg type="u" direction="in"/><arg type="u" direction="out"/></method>
  <method name="Arm"/><method name="Disarm"/>
  <method name="Take"><arg type="u" direction="in"/></method>
  <method name="Pass"><arg type="u" direction="in"/></method>
  <method name="SendPaste"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  <method name="FocusWindow"><arg type="u" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="WatchInput"><arg type="b" direction="in"/></method>
</interface></node>)";

// The extension as the bridge sees it: it answers every call and writes down what it was asked.
class FakeExtension {
public:
    // `lateHellos`: how many greetings are answered only after `lateBy`, as a Shell busy starting answers them.
    explicit FakeExtension(const std::string& address, int lateHellos = 0,
                           std::chrono::milliseconds lateBy = std::chrono::milliseconds(0))
        : lateHellos_(lateHellos), lateBy_(lateBy) {
        // The constructor returns only after the name has been requested, so a bridge opened next
        // finds the extension there. That wait also keeps this local promise alive while the
        // thread refers to it.
        std::promise<void> ready;
        thread_ = std::thread([this, address, &ready] {
            // GDBus delivers calls to the context that is the thread's default when the object is
            // registered, so this must come before the registration for onCall() to run on this
            // thread's loop.
            g_main_context_push_thread_default(context_);
            bus_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
            static const GDBusInterfaceVTable vtable{&FakeExtension::onCall, nullptr, nullptr, {}};
            // The object is registered before the name is requested, so whoever sees the name can
            // already call its methods.
            g_dbus_connection_register_object(bus_, std::string(objectPath).c_str(), node->interfaces[0], &vtable,
                                              this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* owned = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", std::string(busName).c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
                nullptr, nullptr);
            if (owned) g_variant_unref(owned);
            ready.set_value();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        ready.get_future().wait();
    }
    ~FakeExtension() {
        // The loop is asked to quit through its own context. The thread must be joined before the
        // connection, loop and context are released, because it uses all three until it ends.
        g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, loop_);
        thread_.join();
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Plays one shortcut press, stamped with the current monotonic time in microseconds. The
    // window details are fixed and agree with the FocusWindow reply; the serial is what the later
    // Take or Pass must name.
    void press(std::uint32_t serial) {
        g_dbus_connection_emit_signal(bus_, nullptr, std::string(objectPath).c_str(), std::string(interfaceName).c_str(),
                                      "Pressed",
                                      g_variant_new("(uxuss)", serial, g_get_monotonic_time(), 4242u, "chromium",
                                                    "wayland"),
                                      nullptr);
        // Without the flush the signal could still be waiting in this process when the test starts
        // timing the answer.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

    // Waits until `call` has been asked `times` times (at most `limit`).
    bool asked(const std::string& call, std::chrono::milliseconds limit = 2000ms, int times = 1) {
        std::unique_lock lock(mutex_);
        // The count runs over the whole record, so a call made before the wait satisfies it at
        // once. To wait for a repeat, ask for the total: 2 for a second Arm.
        return changed_.wait_for(lock, limit, [&] { return std::count(calls_.begin(), calls_.end(), call) >= times; });
    }
    // Returns a copy, so a test can look through it while the loop thread goes on recording.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Runs on the fake's loop thread. The call is recorded before it is answered, so a caller that
    // has its reply can count on finding the call in calls().
    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeExtension*>(data);
        std::string call = method;
        if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(u)"))) {
            guint32 value = 0;
            g_variant_get(parameters, "(u)", &value);
            // The number becomes part of the record, as in "Take 7", so tests can tell one press
            // from another. A greeting is kept as plain "Hello", whatever version it carries.
            if (call != "Hello") call.append(" ").append(std::to_string(value));
        }
        {
            std::lock_guard lock(self->mutex_);
            self->calls_.push_back(call);
        }
        self->changed_.notify_all();
        const std::string name = method;
        if (name == "Hello" && self->lateHellos_ > 0) {
            // Counts down to the first prompt answer: starting from 2, the first and second
            // greetings are late and the third is answered at once.
            --self->lateHellos_;
            // The call is answered once, or let go with the fake's loop if that ends first.
            struct Late {
                GDBusMethodInvocation* call;
            };
            // A timer is used rather than a sleep, so the loop stays free to receive the next
            // greeting while this one is still unanswered.
            GSource* later = g_timeout_source_new(static_cast<guint>(self->lateBy_.count()));
            g_source_set_callback(
                later,
                [](gpointer data) -> gboolean {
                    auto* late = static_cast<Late*>(data);
                    // Returning the value uses up the invocation's reference. Clearing the pointer
                    // first keeps the clean-up function below from releasing it a second time.
                    g_dbus_method_invocation_return_value(std::exchange(late->call, nullptr),
                                                          g_variant_new("(u)", interfaceVersion));
                    return G_SOURCE_REMOVE;
                },
                new Late{invocation},
                [](gpointer data) {
                    // GLib calls this when the source is destroyed, whether the timer fired or the
                    // context went away first. In the second case the invocation is still held and
                    // is released here.
                    auto* late = static_cast<Late*>(data);
                    if (late->call) g_object_unref(late->call);
                    delete late;
                });
            // The timer must go on the fake's own context, the one its loop runs. The context
            // keeps its own reference, so ours can be dropped right after.
            g_source_attach(later, self->context_);
            g_source_unref(later);
        } else if (name == "Hello")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", interfaceVersion));
        else if (name == "SendPaste")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        else if (name == "FocusWindow")
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(usss)", 4242u, "chromium", "wayland", "Claude"));
        else
            g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    int lateHellos_;
    std::chrono::milliseconds lateBy_;
    // The context and loop are made before the constructor's body starts the thread that runs
    // them, and the context must stay declared first because the loop is built from it.
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// A session bus of the test's own, ended with it.
class PrivateBus {
public:
    PrivateBus() {
        // The daemon prints its address on standard output, which is captured here; with --nofork
        // the child we hold is the daemon itself.
        daemon_ = testing_support::ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--print-address=1"},
                                                       {.output = true})
                      .take();
        // If no address can be read within 10 seconds the string stays empty, which the tests take
        // as the sign to skip.
        if (auto address = daemon_ ? daemon_->readLine(std::chrono::seconds(10)) : std::nullopt) address_ = *address;
    }
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<testing_support::ChildProcess> daemon_;
    std::string address_;
};

// GNOME Shell just started on a loaded machine let our greeting time out (measured on 48): a bridge started then
// must not go without native windows for its whole life, nor wait on a Shell that never answers.
TEST(ShellKeysConnectionOpen, ABusyShellIsGreetedAgainUntilItAnswersAndOnlyForAWhile) {
    struct Case {
        const char* name;
        int lateHellos;
        bool opens;
    };
    // With 2 late answers the third greeting succeeds, so three are counted. 1000 is simply more
    // than the bridge will ever send, so every greeting in that case is late.
    for (const Case c : {Case{"answers the third greeting", 2, true}, Case{"never answers in time", 1000, false}}) {
        PrivateBus bus;
        // Each case has its own bus, and open() is given only a time limit, so the environment has
        // to name the new bus before it is called.
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus with";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        FakeExtension extension(bus.address(), c.lateHellos, 400ms);
        // Each late answer takes 400 ms against a limit of 150 ms, so it arrives well after its
        // greeting was given up.
        auto opened = ShellKeysConnection::open(150ms);
        EXPECT_EQ(static_cast<bool>(opened), c.opens) << c.name << ": " << (opened ? "" : opened.failure());
        const auto calls = extension.calls();
        if (c.opens) {
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "Hello"), 3) << c.name;
        } else {
            EXPECT_EQ(opened.code(), StatusReason::noKeyboardTap) << c.name;
            EXPECT_NE(opened.failure().find("did not answer our greeting in time"), std::string::npos) << c.name;
            // The first greeting and four more, then it gives up.
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "Hello"), 5) << c.name;
        }
    }
}

// Each test gets its own bus, fake extension and open connection. Opening already greets the
// extension, so every full list of calls expected below begins with "Hello".
class GnomeTapTest : public testing::Test {
protected:
    void SetUp() override {
        if (bus.address().empty()) GTEST_SKIP() << "no dbus-daemon to start a private bus with";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        extension = std::make_unique<FakeExtension>(bus.address());
        auto opened = ShellKeysConnection::open(1000ms);
        ASSERT_TRUE(opened) << opened.failure();
        connection = opened.take();
    }

    // An installed tap whose logic answers each event with `pass` (and notes it).
    std::unique_ptr<GnomeTap> tap(bool pass) {
        // The mask has one bit per event type, here key-down and key-up. The last argument is the
        // 100 ms in which the logic must claim a press.
        auto made = std::make_unique<GnomeTap>(connection, main, std::uint64_t{1} << event_type::keyDown |
                                                                     std::uint64_t{1} << event_type::keyUp,
                                               [this, pass](std::uint32_t type, const InputEvent& event) {
                                                   seen.push_back(event);
                                                   EXPECT_EQ(type, event.type);
                                                   return pass;
                                               },
                                               GnomeTap::Options{100ms});
        made->enable(true);
        // The fixture holds the source, so it stays in place for as long as the test uses the
        // returned tap.
        source = made->addToMainLoop();
        return made;
    }

    // Members are destroyed in reverse order, so the connection is let go before the extension it
    // talks to, and the bus goes last.
    PrivateBus bus;
    std::unique_ptr<FakeExtension> extension;
    std::shared_ptr<ShellKeysConnection> connection;
    ManualScheduler main;
    std::unique_ptr<EventTapSource> source;
    std::vector<InputEvent> seen;
};

TEST_F(GnomeTapTest, ArmsOnlyWhileTheLogicWantsTheShortcut) {
    auto installed = tap(true);
    // Nothing is armed yet, so this must ask for nothing; the exact list at the end would show a
    // stray Disarm.
    installed->setInterest(false, false);
    installed->setInterest(true, false);
    ASSERT_TRUE(extension->asked("Arm"));
    installed->setInterest(false, false);
    ASSERT_TRUE(extension->asked("Disarm"));
    EXPECT_EQ(extension->calls(), (std::vector<std::string>{"Hello", "Arm", "Disarm"}));
}

TEST_F(GnomeTapTest, AClaimedPressIsTakenOrPassedAsTheLogicSaysAndItsReleaseFollows) {
    for (const bool pass : {false, true}) {
        seen.clear();
        auto installed = tap(pass);
        installed->setInterest(true, false);
        ASSERT_TRUE(extension->asked("Arm"));
        // Each round has its own serial, so the answer recorded in the first round cannot satisfy
        // the wait in the second.
        const std::uint32_t serial = pass ? 8 : 7;
        extension->press(serial);
        ASSERT_TRUE(main.waitForPost(2000ms));
        // The press has only been queued so far; running it here, well within the limit, is what
        // lets the logic claim it.
        main.runReady();
        std::string answer(pass ? "Pass " : "Take ");
        answer.append(std::to_string(serial));
        ASSERT_TRUE(extension->asked(answer)) << answer;
        // The fake sent a single signal with no release and no modifiers, so the key-up and the
        // Command flag both come from the tap.
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].type, event_type::keyDown);
        EXPECT_EQ(seen[0].key, Key::v);
        EXPECT_EQ(seen[0].flags, event_flag::command);
        EXPECT_EQ(seen[1].type, event_type::keyUp);
        EXPECT_EQ(seen[1].key, Key::v);
    }
}

TEST_F(GnomeTapTest, APressTheLogicDoesNotClaimWithin100MsPassesAndNeverReachesItLater) {
    // This logic would take the press if it were asked, so a late claim would show up as "Take 9".
    auto installed = tap(false);
    installed->setInterest(true, false);
    ASSERT_TRUE(extension->asked("Arm"));
    extension->press(9);
    // The main thread is busy: nothing of it runs until the press has been passed.
    ASSERT_TRUE(extension->asked("Pass 9", 1000ms));
    // The main thread gets free only now. Whatever the press left in its queue must notice that
    // the press is already settled and do nothing.
    main.runReady();
    EXPECT_TRUE(seen.empty()) << "the logic saw a press that had passed already";
    for (const auto& call : extension->calls()) EXPECT_NE(call, "Take 9");
}

TEST_F(GnomeTapTest, SuspendLetsGoBeforeReturningAndTakesBackAfter) {
    auto installed = tap(true);
    installed->setInterest(true, false);
    ASSERT_TRUE(extension->asked("Arm"));
    installed->suspend(true);
    // Asked and answered before suspend returned: the process may stop now.
    EXPECT_EQ(extension->calls().back(), "Disarm");
    installed->suspend(false);
    // The first Arm is still in the record, so the wait has to be for two of them.
    ASSERT_TRUE(extension->asked("Arm", 2000ms, 2));
    EXPECT_EQ(extension->calls(), (std::vector<std::string>{"Hello", "Arm", "Disarm", "Arm"}));
}

}  // namespace
}  // namespace pb::gnome
