// SPDX-License-Identifier: Apache-2.0
// The AT-SPI backend against a GTK application of ours, through the logic
// that reads it.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>

#include "destination/AXAttribute.h"
#include "destination/FocusComposer.h"
#include "destination/PasteDestination.h"
#include "platform/AccessibilityNames.h"
#include "tests/atspi/CountingAccessibility.h"
#include "tests/atspi/Eventually.h"
#include "tests/atspi/GtkFixture.h"
#include "tests/atspi/TestDesktop.h"

namespace pb::atspi::test {
namespace {

using namespace std::chrono_literals;
namespace name = ax::attribute;

// Its own bridge to the accessibility bus on, whatever the test's environment says.
Opened<testing_support::ChildProcess> startFixture() { return startGtkFixture({"NO_AT_BRIDGE=0"}); }

// Asks on behalf of the ChatGPT desktop application, the identity under which the fixture's
// composer is recognised. The result is empty when the focused element is not such a composer,
// which several tests use as their negative check.
std::optional<PasteDestination> lookUp(Accessibility& accessibility, pid_t pid) {
    return focusedPasteDestination(accessibility, pid, PasteApplication::desktop(Assistant::chatGPT), true);
}

// The first element under `root`, breadth first, whose title is `title`.
Element findByTitle(Accessibility& accessibility, const Element& root, std::string_view title) {
    // The queue gives the breadth-first order: children go in at the back, so a whole level is
    // examined before the next one. At most 500 elements are looked at, which bounds the search in
    // a large or circular tree.
    std::deque<Element> queue{root};
    for (int examined = 0; !queue.empty() && examined < 500; ++examined) {
        Element element = queue.front();
        queue.pop_front();
        if (axText(axAttribute(accessibility, element, name::title)) == title) return element;
        // An element whose children cannot be read is treated as a leaf, and the search goes on
        // with the rest of the queue.
        if (auto children = axElementList(axAttribute(accessibility, element, name::children)))
            queue.insert(queue.end(), children->begin(), children->end());
    }
    return nullptr;
}

// A connection of the test's own on the accessibility bus that counts the
// events applications broadcast there.
class EventWatch {
public:
    EventWatch() : context_(g_main_context_new()) {
        // GDBus delivers a subscription's signals to the context that is the thread's default when
        // subscribing. With a private context in that place, events wait there until this class
        // iterates it, and no other main loop takes them.
        g_main_context_push_thread_default(context_);
        // The accessibility bus is separate from the session bus, which is only asked for its
        // address. If this call or the connection fails, `bus_` stays null and the object tests
        // false.
        GVariant* reply = g_dbus_connection_call_sync(session(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                                                      "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply) {
            const gchar* address = nullptr;
            // "&s" borrows the string from `reply`, so the reply is released only after the
            // connection has been made.
            g_variant_get(reply, "(&s)", &address);
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            g_variant_unref(reply);
        }
        if (bus_)
            subscription_ = g_dbus_connection_signal_subscribe(bus_, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                               G_DBUS_SIGNAL_FLAGS_NONE, count, this, nullptr);
        // Undone on every path, so that whatever the test's thread does next with GLib uses its
        // usual context again.
        g_main_context_pop_thread_default(context_);
    }
    ~EventWatch() {
        if (bus_) {
            // Unsubscribing comes before the connection is closed and the context drained, since
            // `count` is handed a pointer to this object.
            g_dbus_connection_signal_unsubscribe(bus_, subscription_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        // Runs off what is still queued, so that no delivery is left behind in the context when it
        // is released.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Check this before using the watch: the methods below make their calls on `bus_` without
    // testing it.
    explicit operator bool() const { return bus_ != nullptr; }
    GDBusConnection* bus() const { return bus_; }
    // Every event sent before `application` answers a call has arrived afterwards.
    int eventsUntilAnswered(pid_t application) {
        // The state itself is of no interest and is dropped. The call serves as a marker: messages
        // from one sender arrive in the order sent, so its answer comes behind the events sent
        // before it.
        forEachNameOf(application, [&](const gchar* name) {
            GVariant* state = g_dbus_connection_call_sync(bus_, name, "/org/a11y/atspi/accessible/root",
                                                          "org.a11y.atspi.Accessible", "GetState", nullptr, nullptr,
                                                          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (state) g_variant_unref(state);
        });
        // `count` runs on the calling thread as this loop dispatches what has arrived, which is
        // why `events_` needs no lock. FALSE makes the loop stop once nothing is ready instead of
        // waiting for more.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        // A running total since the watch was made, not the number since the last call; callers
        // compare two readings.
        return events_;
    }
    // What a client of the application (a screen reader, libatspi) asks first.
    void askForPeerToPeerAddress(pid_t application) {
        // Only the asking matters here, so the address is thrown away: the request makes this
        // connection look like a client to the application.
        forEachNameOf(application, [&](const gchar* name) {
            GVariant* address = g_dbus_connection_call_sync(
                bus_, name, "/org/a11y/atspi/accessible/root", "org.a11y.atspi.Application",
                "GetApplicationBusAddress", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (address) g_variant_unref(address);
        });
    }

private:
    static GDBusConnection* session() {
        // Opened once and kept for the life of the process, so later watches share it and nobody
        // releases it.
        static GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        return connection;
    }
    // Each unique bus name `application` holds.
    template <typename Visit>
    void forEachNameOf(pid_t application, Visit visit) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListNames", nullptr, nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // No list means that nobody is visited, and the callers carry on as if the application had
        // no connection.
        if (!reply) return;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        // Names starting with ':' are the unique ones, one for each connection. Skipping the
        // well-known names keeps a connection that also owns one of those from being visited
        // twice.
        while (g_variant_iter_next(names, "&s", &name))
            if (name[0] == ':' && processOf(name) == application) visit(name);
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    pid_t processOf(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // A connection can go away between the listing and this question. It then counts as
        // process 0, which is no application's id.
        if (!reply) return 0;
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return static_cast<pid_t>(pid);
    }
    static void count(GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar*, GVariant*,
                      gpointer self) {
        // The subscription has no filter, so the bus's own signals come through here as well; the
        // interface prefix sorts them out.
        if (interface && std::string_view(interface).starts_with("org.a11y.atspi.Event."))
            ++static_cast<EventWatch*>(self)->events_;
    }

    GMainContext* context_;
    GDBusConnection* bus_ = nullptr;
    guint subscription_ = 0;
    int events_ = 0;
};

// gtest makes a new fixture object for each test, and SetUp starts a new application with it. A
// test may therefore move the focus or hang its application without disturbing the next one.
class GtkFixtureTest : public ::testing::Test {
protected:
    void SetUp() override {
        PB_REQUIRE_DESKTOP(desktop);
        accessibility = desktop;
        ASSERT_TRUE(accessibility->isProcessTrusted()) << "the runner switches accessibility on";
        auto started = startFixture();
        ASSERT_TRUE(started) << started.failure();
        app = started.take();
        // It joins the bus on its own time.
        ASSERT_TRUE(eventually([&] { return lookUp(*accessibility, app->pid()).has_value(); }, 20s));
    }

    // Read anew on each call; null when the application reports no focused window.
    Element window() {
        const Element application = accessibility->applicationElement(app->pid());
        return axElement(axAttribute(*accessibility, application, name::focusedWindow));
    }

    AtspiAccessibility* accessibility = nullptr;
    std::unique_ptr<testing_support::ChildProcess> app;
};

TEST_F(GtkFixtureTest, SnapshotsTheFocusedComposerWithinTheDesktopReadBudget) {
    CountingAccessibility counting(*accessibility);
    const auto destination = lookUp(counting, app->pid());
    ASSERT_TRUE(destination);
    // Only the one look-up goes through `counting`. The checks below read through the plain object
    // and do not add to the 11 allowed.
    EXPECT_LE(counting.reads.load(), 11);
    EXPECT_EQ(destination->pid, app->pid());
    EXPECT_EQ(destination->assistant, Assistant::chatGPT);
    EXPECT_EQ(destination->composer.role, ax::role::textArea);
    EXPECT_EQ(destination->composer.identifiers, std::vector<std::string>{"codex-composer"});
    // The order is part of the check: a vector with the same two labels swapped would not be
    // equal.
    EXPECT_EQ(destination->composer.labels, (std::vector<std::string>{"Message composer", "Ask Codex"}));
    EXPECT_TRUE(destination->composer.classes.empty());
    // A desktop application has no page around its composer, so both web fields stay empty.
    EXPECT_FALSE(destination->webArea);
    EXPECT_FALSE(destination->url);
    EXPECT_EQ(axText(axAttribute(*accessibility, destination->window, name::role)), ax::role::window);
    EXPECT_EQ(axText(axAttribute(*accessibility, destination->window, name::title)), "Fixture");

    // A second look-up finds the same objects behind fresh handles.
    const auto again = lookUp(*accessibility, app->pid());
    ASSERT_TRUE(again);
    // Handles differ even for one and the same widget, so code that compares elements has to use
    // sameElement() and not ==.
    EXPECT_NE(again->focused, destination->focused);
    EXPECT_TRUE(sameElement(again->focused, destination->focused));
    EXPECT_TRUE(again->matches(*destination));
}

TEST_F(GtkFixtureTest, ReadsEachWidgetsAttributes) {
    const Element frame = window();
    ASSERT_TRUE(frame);
    // The title is both the key each widget is found by and part of the check; std::nullopt means
    // that the attribute must be absent.
    const struct {
        const char* title;
        std::string_view role;
        std::optional<std::string> identifier;
        std::optional<std::string> placeholder;
        bool enabled;
        bool focusable;
    } rows[] = {
        {"Ask Codex", ax::role::textArea, "codex-composer", std::nullopt, true, true},
        {"Search", ax::role::textField, std::nullopt, "Search chats", true, true},
        // GTK keeps an insensitive widget focusable; only the enabled state tells.
        {"Archived notes", ax::role::textArea, "archived", std::nullopt, false, true},
        {"Send", ax::role::button, std::nullopt, std::nullopt, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        const Element element = findByTitle(*accessibility, frame, row.title);
        ASSERT_TRUE(element);
        EXPECT_EQ(axText(axAttribute(*accessibility, element, name::role)), row.role);
        EXPECT_EQ(axText(axAttribute(*accessibility, element, name::identifier)), row.identifier);
        // Absent in every row: the toolkit's identifier must not turn up as a DOM one, not even
        // for "codex-composer".
        EXPECT_EQ(axText(axAttribute(*accessibility, element, name::domIdentifier)), std::nullopt);
        EXPECT_EQ(axText(axAttribute(*accessibility, element, name::placeholder)), row.placeholder);
        EXPECT_EQ(axBoolean(axAttribute(*accessibility, element, name::enabled)), row.enabled);
        // Whether the focus can be set is asked separately from whether the widget is enabled; the
        // "Archived notes" row is the one where the two answers differ.
        EXPECT_EQ(accessibility->isAttributeSettable(element, name::focused), row.focusable);
        EXPECT_EQ(axAttribute(*accessibility, element, name::url), std::nullopt) << "not a web area";
        EXPECT_EQ(axAttribute(*accessibility, element, name::help), std::nullopt);
    }
}

TEST_F(GtkFixtureTest, WalksUpThroughTheGroupsToTheWindowAndTheApplication) {
    const auto destination = lookUp(*accessibility, app->pid());
    ASSERT_TRUE(destination);
    std::vector<std::string> roles;
    Element element = destination->focused;
    Element last;
    // Stops at the first element without a parent, or after 20 steps should the chain never end.
    // `last` keeps the topmost element reached, as `element` is null by then.
    for (int step = 0; element && step < 20; ++step) {
        // A role that cannot be read still takes a place as "?", so positions in `roles` keep
        // matching the steps of the walk.
        roles.push_back(axText(axAttribute(*accessibility, element, name::role)).value_or("?"));
        last = element;
        element = axElement(axAttribute(*accessibility, element, name::parent));
    }
    // Text view, box, frame, box, window, application; nothing above.
    ASSERT_GE(roles.size(), 5u);
    EXPECT_EQ(roles.front(), ax::role::textArea);
    EXPECT_GE(std::count(roles.begin(), roles.end(), std::string(ax::role::group)), 2);
    // The application is the last entry, which puts the window just before it. With six elements
    // that is index 4; the size check above keeps the subtraction within the list.
    EXPECT_EQ(roles[roles.size() - 2], ax::role::window);
    EXPECT_TRUE(sameElement(last, accessibility->applicationElement(app->pid())));
    // And down again: the window is among the application's children.
    auto windows = axElementList(axAttribute(*accessibility, last, name::children));
    ASSERT_TRUE(windows);
    EXPECT_TRUE(std::any_of(windows->begin(), windows->end(),
                            [&](const Element& w) { return sameElement(w, destination->window); }));
}

TEST_F(GtkFixtureTest, TheSearchEntryIsNoComposer) {
    ASSERT_TRUE(app->send("focus search\n"));
    ASSERT_TRUE(app->waitForLine("focused search", 10s));
    const Element application = accessibility->applicationElement(app->pid());
    // The application's own report is not enough, because the accessibility tree is asked
    // separately. A look-up made too early could still find the composer and fail the test.
    ASSERT_TRUE(eventually(
        [&] {
            const Element focused = axElement(axAttribute(*accessibility, application, name::focusedElement));
            return axText(axAttribute(*accessibility, focused, name::title)) == "Search";
        },
        5s));
    EXPECT_FALSE(lookUp(*accessibility, app->pid()));
}

TEST_F(GtkFixtureTest, FocusComposerPicksAndFocusesTheComposer) {
    // The composer has the focus at the start, so it is moved away first; otherwise
    // focusComposer() could succeed without having changed anything.
    ASSERT_TRUE(app->send("focus notes\n"));
    ASSERT_TRUE(app->waitForLine("focused notes", 10s));
    WallClock clock;
    EXPECT_TRUE(focusComposer(*accessibility, clock, app->pid()));
    // An independent look-up confirms the result instead of relying on the returned true alone.
    const auto destination = lookUp(*accessibility, app->pid());
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->composer.identifiers, std::vector<std::string>{"codex-composer"});
    EXPECT_EQ(axBoolean(axAttribute(*accessibility, destination->focused, name::focused)), true);
}

TEST_F(GtkFixtureTest, AFocusThatNeverComesHoldsUpNoOtherRequest) {
    const Element application = accessibility->applicationElement(app->pid());
    // One second is how long the write below will wait, and thus the window in which the reads
    // have to be answered.
    accessibility->setMessagingTimeout(application, 1.0f);
    const Element archived = findByTitle(*accessibility, application, "Archived notes");
    ASSERT_TRUE(archived);
    // Insensitive: GTK accepts the focus request but never gives it the focus, so the
    // write waits out its whole time-out for a FOCUSED state that never comes.
    std::atomic<bool> written{false};
    std::thread writer([&] {
        // True even though the focus never arrives: the result tells that the request was
        // accepted, and the last check of this test shows that the state did not change.
        EXPECT_TRUE(accessibility->setAttributeValue(archived, name::focused, true));
        written = true;
    });
    int answeredMeanwhile = 0;
    while (!written) {
        // EXPECT and not ASSERT while the thread runs: returning early would destroy a std::thread
        // that has not been joined, which ends the whole program.
        EXPECT_EQ(axText(axAttribute(*accessibility, archived, name::title)), "Archived notes");
        // The flag is looked at again after the read, so an answer that came only once the write
        // had finished is not counted.
        if (!written) ++answeredMeanwhile;
    }
    writer.join();
    // A worker that waited in place would answer none after the write began.
    EXPECT_GE(answeredMeanwhile, 10);
    EXPECT_EQ(axBoolean(axAttribute(*accessibility, archived, name::focused)), false);
}

// Applications send their events only for clients that asked for them, and
// switch them off when the last one goes; Chromium crashes when that happens
// as a key is handled. Our reads must make nobody switch anything on.
TEST_F(GtkFixtureTest, AnApplicationWeReadSendsNoEventsOnOurAccount) {
    EventWatch watch;
    ASSERT_TRUE(watch) << "the accessibility bus did not answer";
    WallClock clock;
    // These two calls are the reads on trial. They come after the watch is in place and before the
    // baseline, so anything they switched on would show in the focus changes that follow.
    ASSERT_TRUE(focusComposer(*accessibility, clock, app->pid()));
    ASSERT_TRUE(lookUp(*accessibility, app->pid()));
    const int before = watch.eventsUntilAnswered(app->pid());
    // Three real focus changes, each confirmed by the application, so there is something that
    // would be broadcast if anyone had asked for it.
    for (const char* widget : {"search", "notes", "composer"}) {
        ASSERT_TRUE(app->send(std::string("focus ") + widget + "\n"));
        ASSERT_TRUE(app->waitForLine(std::string("focused ") + widget, 10s));
    }
    // With 0 events at the baseline, this must still be 0. It has to be checked before the watch
    // introduces itself as a client below, since that is what turns the events on.
    EXPECT_EQ(watch.eventsUntilAnswered(app->pid()), before) << "focus changes were sent as events";

    // The watch itself is seen once it becomes a client, as libatspi does.
    watch.askForPeerToPeerAddress(app->pid());
    for (const char* widget : {"search", "composer"}) {
        ASSERT_TRUE(app->send(std::string("focus ") + widget + "\n"));
        ASSERT_TRUE(app->waitForLine(std::string("focused ") + widget, 10s));
    }
    // The counterpart to the equality above: it shows that the watch can hear events at all, so
    // the earlier silence was not that of a deaf observer.
    EXPECT_GT(watch.eventsUntilAnswered(app->pid()), before) << "a client's events did not show";
}

TEST_F(GtkFixtureTest, AnApplicationThatStopsAnsweringCostsOnlyTheTimeOuts) {
    // A second application that keeps answering. It is seen working before the first one hangs, so
    // a failure at the end can be put down to the hang.
    auto other = startFixture();
    ASSERT_TRUE(other) << other.failure();
    ASSERT_TRUE(eventually([&] { return lookUp(*accessibility, other->pid()).has_value(); }, 20s));

    ASSERT_TRUE(app->send("hang\n"));
    // The hang is confirmed before the clock starts; otherwise the look-up might still be answered
    // normally.
    ASSERT_TRUE(app->waitForLine("hanging", 10s));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(lookUp(*accessibility, app->pid()));
    const auto lookUpTook = std::chrono::steady_clock::now() - start;
    // At most every read of a desktop look-up, each bounded by 0.15 s.
    EXPECT_LT(lookUpTook, 11 * 150ms);

    WallClock clock;
    const auto focusStart = std::chrono::steady_clock::now();
    // Giving up must be reported as false, within a bound, rather than by blocking the caller for
    // as long as the application hangs.
    EXPECT_FALSE(focusComposer(*accessibility, clock, app->pid()));
    // Its search deadline, plus one request's 0.3 s.
    EXPECT_LT(std::chrono::steady_clock::now() - focusStart, 2800ms);

    // Everything else goes on.
    EXPECT_TRUE(lookUp(*accessibility, other->pid()));
    EXPECT_TRUE(accessibility->isProcessTrusted());
}

}  // namespace
}  // namespace pb::atspi::test
