// SPDX-License-Identifier: Apache-2.0
// The keyboard on a real X server, as a user at it sees it: xdotool types, our
// recording window shows what reached the application, and the tap's callback
// shows what the logic was asked.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "execution/PasteShortcut.h"
#include "platform/x11/KeyboardMap.h"
#include "platform/x11/X11Tap.h"
#include "tests/support/MainThread.h"
#include "tests/x11/KeyboardWorld.h"

namespace pb::x11::test {
namespace {

// Drives an X11 tap with simulated typing and clicks and compares two records: the key events a
// window received and the events the tap's callback was handed. The fixture creates, changes and
// destroys the tap on the world's main thread, while the test thread types, waits and checks. The
// callback appends to a list shared by both threads under a mutex, and answers false to drop the
// paste shortcut. A test usually sets its interest in the shortcut and in presses first, then
// types, lets the world settle, and only then reads the two records.
constexpr std::uint64_t watchedMask = (std::uint64_t{1} << event_type::keyDown) |
                                      (std::uint64_t{1} << event_type::keyUp) |
                                      (std::uint64_t{1} << event_type::leftMouseDown) |
                                      (std::uint64_t{1} << event_type::rightMouseDown) |
                                      (std::uint64_t{1} << event_type::otherMouseDown);

// One call of the callback, with the event copied so that it can be read after the callback has
// returned.
struct Seen {
    std::uint32_t type;
    InputEvent event;
};

class X11KeyboardTest : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        world = KeyboardWorld::make(reason);
        if (!world) GTEST_SKIP() << reason;
        world->onMain([this] {
            auto made = world->taps().createTap(
                watchedMask, [this](std::uint32_t type, const InputEvent& event) { return decide(type, event); });
            ASSERT_NE(made, nullptr);
            tap.reset(dynamic_cast<X11Tap*>(made.release()));
            source = tap->addToMainLoop();
            tap->enable(true);
        });
        // The assertion inside the lambda leaves only the lambda, so the check is repeated here to
        // keep the test body from running without a tap.
        ASSERT_NE(tap, nullptr);
    }

    void TearDown() override {
        // TearDown also runs after a skipped SetUp, when there is no world. The source is
        // destroyed before the tap it came from, on the thread that made them.
        if (world) world->onMain([this] {
            source.reset();
            tap.reset();
        });
    }

    // As the logic answers while armed: the shortcut is dropped, everything else passes.
    bool decide(std::uint32_t type, const InputEvent& event) {
        std::lock_guard lock(mutex);
        seen.push_back({type, event});
        // Ctrl arrives as the command flag, so Ctrl+V passes true and then false to
        // isPasteShortcut. Caps Lock is in neither argument and does not matter. A release answers
        // true, even that of a V whose press was dropped; swallowing it is left to the tap.
        return !(type == event_type::keyDown &&
                 isPasteShortcut(event.key, (event.flags & event_flag::command) != 0,
                                 (event.flags & (event_flag::option | event_flag::control | event_flag::shift)) != 0));
    }

    // setInterest takes effect later, so this waits for the tap to settle and then requires
    // exactly the state asked for. It does not suit a test that expects the grab to fail. A failed
    // assertion here ends this helper, not the calling test.
    void interest(bool shortcut, bool presses) {
        world->onMain([&] { tap->setInterest(shortcut, presses); });
        ASSERT_TRUE(testing_support::waitUntil([&] { return tap->settled(); }));
        ASSERT_EQ(tap->holdsGrab(), shortcut);
        ASSERT_EQ(tap->watchesInput(), presses);
    }

    std::vector<Seen> seenByLogic() {
        // Running an empty task on the main thread lets callbacks already queued there record
        // their events first. It must come before the lock: decide() takes the same mutex on the
        // main thread, so waiting with it held could deadlock.
        world->onMain([] {});
        std::lock_guard lock(mutex);
        return seen;
    }
    void forget() {
        // Same order as in seenByLogic(): late callbacks are recorded first and then cleared with
        // the rest, so they cannot leak into the next case.
        world->onMain([] {});
        std::lock_guard lock(mutex);
        seen.clear();
    }

    // Our synthesized paste, as the logic posts it.
    void synthesizePasteTo(ProcessId pid) {
        world->onMain([&] {
            auto& taps = world->x11Taps();
            auto down = taps.createKeyboardEvent(Key::v, true);
            auto up = taps.createKeyboardEvent(Key::v, false);
            // Both events exist before either is posted, so a failure cannot leave a press without
            // its release.
            ASSERT_TRUE(down && up);
            for (InputEvent* key : {&*down, &*up}) {
                key->flags = event_flag::command;
                taps.postToPid(pid, *key);
            }
        });
    }

    // Presses of V that reached the window, with their modifier state.
    static std::vector<std::uint16_t> vPresses(const std::vector<Received>& received) {
        std::vector<std::uint16_t> states;
        for (const auto& r : received)
            if (r.press && r.keysym == keysymV) states.push_back(r.state);
        return states;
    }
    // `key` matters for key events only and is ignored for mouse buttons. Its default is
    // Key::other, not a wildcard: with presses of a, b and V recorded, count(events, keyDown)
    // gives 2.
    static std::size_t count(const std::vector<Seen>& events, std::uint32_t type, Key key = Key::other) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const Seen& s) {
            const bool isKey = type == event_type::keyDown || type == event_type::keyUp;
            return s.type == type && (!isKey || s.event.key == key);
        }));
    }

    std::unique_ptr<KeyboardWorld> world;
    std::unique_ptr<X11Tap> tap;
    std::unique_ptr<EventTapSource> source;
    std::mutex mutex;
    std::vector<Seen> seen;
};

// Leaves out the lock bits, so a comparison sees only keys being held: Ctrl with Mod2 set is 0x14,
// and masking with 0x4D leaves 0x04, plain Ctrl.
constexpr std::uint16_t heldModifiers = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

TEST_F(X11KeyboardTest, TheShortcutIsGrabbedOnlyWhileTheLogicWantsIt) {
    EXPECT_TRUE(world->controlVIsFree());
    world->user({"key", "ctrl+v"});
    EXPECT_EQ(vPresses(world->settle()).size(), 1u) << "not armed: Ctrl+V reaches the application";
    EXPECT_TRUE(seenByLogic().empty());

    interest(true, false);
    EXPECT_FALSE(world->controlVIsFree());
    interest(false, false);
    EXPECT_TRUE(world->controlVIsFree());
}

TEST_F(X11KeyboardTest, AnotherClientHoldingCtrlVIsTheReasonGiven) {
    auto other = XConnection::open("").take();
    ASSERT_NE(other, nullptr);
    auto map = KeyboardMap::read(other->get());
    ASSERT_TRUE(map && !map->vKeys.empty());
    const xcb_keycode_t key = map->vKeys.front();
    // The checked request waits for the server's verdict, so the other client surely holds the key
    // before our tap asks for it.
    XPtr<xcb_generic_error_t> error(xcb_request_check(
        other->get(), xcb_grab_key_checked(other->get(), 0, other->root(), XCB_MOD_MASK_CONTROL, key,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
    ASSERT_EQ(error, nullptr);

    // interest() would assert that the grab succeeded, so the wait is written out here.
    world->onMain([&] { tap->setInterest(true, false); });
    ASSERT_TRUE(testing_support::waitUntil([&] { return tap->settled(); }));
    EXPECT_FALSE(tap->holdsGrab());
    world->onMain([&] {
        EXPECT_FALSE(tap->isEnabled());
        EXPECT_EQ(tap->disabledReason(), StatusReason::shortcutTaken);
        auto second = world->taps().createTap(watchedMask, [](std::uint32_t, const InputEvent&) { return true; });
        EXPECT_EQ(second, nullptr);
        EXPECT_EQ(world->taps().noTapReason(), StatusReason::shortcutTaken);
    });
    xcb_ungrab_key(other->get(), key, other->root(), XCB_MOD_MASK_CONTROL);
    other->sync();
}

TEST_F(X11KeyboardTest, ArmedCtrlVIsDroppedAndTheLogicSawItWithCommand) {
    interest(true, false);
    world->user({"key", "ctrl+v"});
    const auto received = world->settle();
    EXPECT_TRUE(vPresses(received).empty());
    for (const auto& r : received) EXPECT_NE(r.keysym, keysymV) << "not even its release";
    const auto logic = seenByLogic();
    ASSERT_FALSE(logic.empty());
    EXPECT_EQ(logic[0].type, event_type::keyDown);
    EXPECT_EQ(logic[0].event.key, Key::v);
    EXPECT_EQ(logic[0].event.flags, event_flag::command);
    EXPECT_EQ(count(logic, event_type::keyDown, Key::v), 1u);
    EXPECT_EQ(count(logic, event_type::keyUp, Key::v), 1u) << "the release came to the grab";
}

TEST_F(X11KeyboardTest, OnlyCtrlVWithOrWithoutLocksIsTheShortcut) {
    interest(true, false);
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> typing;
        bool shortcut;
        std::uint64_t flags;  // what the logic sees, when it sees it
    };
    // Each lock key is typed a second time to switch it off again, since lock state lives in the
    // server and would carry over to later cases.
    const std::vector<Case> cases{
        {"Ctrl+Shift+V", {{"key", "ctrl+shift+v"}}, false, 0},
        {"Ctrl+Alt+V", {{"key", "ctrl+alt+v"}}, false, 0},
        {"Super+V", {{"key", "super+v"}}, false, 0},
        {"plain v", {{"key", "v"}}, false, 0},
        {"Ctrl+V, Caps Lock on", {{"key", "Caps_Lock"}, {"key", "ctrl+v"}, {"key", "Caps_Lock"}}, true,
         event_flag::command | event_flag::capsLock},
        {"Ctrl+V, NumLock on", {{"key", "Num_Lock"}, {"key", "ctrl+v"}, {"key", "Num_Lock"}}, true,
         event_flag::command},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        // The window's record is cumulative, so every case is measured against `before`. The first
        // four cases take the count of V presses from 0 to 4, and the two with a lock on leave it
        // at 4.
        const auto before = vPresses(world->settle()).size();
        for (const auto& step : c.typing) world->user(step);
        const auto after = vPresses(world->settle()).size();
        const auto logic = seenByLogic();
        if (c.shortcut) {
            EXPECT_EQ(after, before) << "dropped";
            ASSERT_EQ(count(logic, event_type::keyDown, Key::v), 1u);
            // Presses are not watched here, so the lock key goes unreported and the first event is
            // the Ctrl+V press itself.
            EXPECT_EQ(logic.front().event.flags, c.flags);
        } else {
            EXPECT_EQ(after, before + 1) << "passed untouched";
            EXPECT_EQ(count(logic, event_type::keyDown, Key::v), 0u) << "never grabbed";
        }
    }
}

TEST_F(X11KeyboardTest, RepeatsAndTheReleaseOfADroppedCtrlVAreSwallowed) {
    interest(true, false);
    const auto vDowns = [&] {
        std::vector<std::int64_t> repeats;
        for (const auto& s : seenByLogic())
            if (s.type == event_type::keyDown && s.event.key == Key::v) repeats.push_back(s.event.autorepeat);
        return repeats;
    };
    world->user({"keydown", "ctrl+v"});
    // Held until the server's auto-repeat has sent a few.
    EXPECT_TRUE(testing_support::waitUntil([&] { return vDowns().size() >= 3; }));
    world->user({"keyup", "v"});
    world->user({"keyup", "ctrl"});
    const auto received = world->settle();
    for (const auto& r : received) EXPECT_NE(r.keysym, keysymV);
    // Read again after the release, because more repeats may have come in since the wait above
    // ended.
    const auto repeats = vDowns();
    ASSERT_GE(repeats.size(), 3u);
    EXPECT_EQ(repeats.front(), 0);
    for (std::size_t i = 1; i < repeats.size(); ++i) EXPECT_EQ(repeats[i], 1) << "press " << i;
    // An X server may send a release with every repeat, yet the logic must hear of just one, the
    // real one.
    EXPECT_EQ(count(seenByLogic(), event_type::keyUp, Key::v), 1u);
}

TEST_F(X11KeyboardTest, ABlockedMainThreadNeverHoldsTheKeyboard) {
    interest(true, false);
    // Interest is set before the block because that needs the main thread. While blocked, the
    // callback cannot answer, so the tap has to let the key go without it.
    testing_support::MainThreadBlock blocked(world->main());
    world->user({"key", "ctrl+v"});
    world->user({"type", "abc"});
    // All of it lands while the main thread is still blocked.
    const auto received = world->settle();
    // Must come before seenByLogic(), which waits for the main thread.
    blocked.release();
    // The order counts as well: letters typed after the held-back Ctrl+V must not overtake it.
    EXPECT_EQ(typedKeys(received), (std::vector<std::uint32_t>{XK_v, XK_a, XK_b, XK_c}));
    EXPECT_NE(vPresses(received).front() & XCB_MOD_MASK_CONTROL, 0);
    // Passed at the deadline, the key was never the logic's to decide.
    EXPECT_EQ(count(seenByLogic(), event_type::keyDown, Key::v), 0u);
}

TEST_F(X11KeyboardTest, BeforeAStopTheGrabAndTheWatchAreLetGoAndAfterItTakenBack) {
    interest(true, true);
    world->onMain([&] { tap->suspend(true); });
    // Checked without waiting, unlike in interest(): suspend(true) must have let go by the time it
    // returns, or a stopped process would still hold the keys.
    EXPECT_FALSE(tap->holdsGrab());
    EXPECT_FALSE(tap->watchesInput());
    EXPECT_TRUE(world->controlVIsFree());
    world->user({"key", "ctrl+v"});
    world->user({"click", "1"});
    EXPECT_EQ(vPresses(world->settle()).size(), 1u) << "Ctrl+V reaches the application";
    EXPECT_TRUE(seenByLogic().empty());

    world->onMain([&] { tap->suspend(false); });
    // Both interests return without another setInterest call, so the tap has to remember them
    // while suspended.
    EXPECT_TRUE(tap->holdsGrab());
    EXPECT_TRUE(tap->watchesInput());
    EXPECT_FALSE(world->controlVIsFree());
}

TEST_F(X11KeyboardTest, AStopWhileADroppedCtrlVIsHeldLetsGoAtOnce) {
    interest(true, false);
    world->user({"keydown", "ctrl+v"});
    ASSERT_TRUE(testing_support::waitUntil([&] { return count(seenByLogic(), event_type::keyDown, Key::v) >= 1; }));
    // Dropped and still held: the grab stays active until V is released, stopped or not.
    world->onMain([&] { tap->suspend(true); });
    // V is still physically down here, so the grab must end without waiting for its release.
    EXPECT_FALSE(tap->holdsGrab());
    EXPECT_TRUE(world->controlVIsFree());
    world->user({"keyup", "v"});
    world->user({"keyup", "ctrl"});
    world->user({"key", "ctrl+v"});
    EXPECT_EQ(vPresses(world->settle()).size(), 1u) << "the next Ctrl+V reaches the application";

    world->onMain([&] { tap->suspend(false); });
    EXPECT_TRUE(tap->holdsGrab());
}

TEST_F(X11KeyboardTest, OurPasteArrivesAsOneCtrlVAndIsNeverTakenForTheUser) {
    interest(true, true);
    // The chord crosses both paths under test, the grab on Ctrl+V and the watch for presses, and
    // neither may report it as the user's V.
    synthesizePasteTo(world->focusedPid());
    const auto received = world->settle();
    ASSERT_EQ(vPresses(received).size(), 1u);
    EXPECT_EQ(vPresses(received).front() & heldModifiers, XCB_MOD_MASK_CONTROL);
    // The sentinel is the only press the logic was told of.
    const auto logic = seenByLogic();
    EXPECT_EQ(count(logic, event_type::keyDown, Key::v), 0u);
    EXPECT_EQ(count(logic, event_type::keyDown, Key::other), 1u);
    // Once the paste has arrived, no keystroke of ours may still be counted as pending on either
    // path.
    EXPECT_EQ(world->x11Taps().ownKeystrokes().pendingRaw(), 0u);
    EXPECT_EQ(world->x11Taps().ownKeystrokes().pendingGrabbed(), 0u);
}

TEST_F(X11KeyboardTest, OurPasteWaitsForTheReleaseOfASwallowedVAndThenArrives) {
    interest(true, false);
    world->user({"keydown", "ctrl+v"});
    ASSERT_TRUE(testing_support::waitUntil([&] { return count(seenByLogic(), event_type::keyDown, Key::v) >= 1; }));
    // Dropped: the grab keeps the keyboard until V is released, and would swallow ours meanwhile.
    synthesizePasteTo(world->focusedPid());
    // Posting has already returned while V was down, so the chord must have been kept for later.
    // This release is what frees the keyboard for it.
    world->user({"keyup", "v"});
    world->user({"keyup", "ctrl"});
    const auto received = world->settle();
    ASSERT_EQ(vPresses(received).size(), 1u) << "ours, sent once the user let go";
    EXPECT_EQ(vPresses(received).front() & heldModifiers, XCB_MOD_MASK_CONTROL);
}

TEST_F(X11KeyboardTest, ModifiersTheUserHoldsNeitherChangeOurChordNorAreLost) {
    interest(true, true);
    for (const auto& [held, mask] : {std::pair{"shift", XCB_MOD_MASK_SHIFT}, {"ctrl", XCB_MOD_MASK_CONTROL},
                                     {"alt", XCB_MOD_MASK_1}, {"super", XCB_MOD_MASK_4}}) {
        SCOPED_TRACE(held);
        // Counts all events received so far, not just V presses, so that this round's events can
        // be cut from the cumulative record below.
        const auto before = world->settle().size();
        world->user({"keydown", held});
        synthesizePasteTo(world->focusedPid());
        world->user({"key", "x"});
        const auto received = world->settle();
        // Released before the assertions, so a failure cannot leave the modifier stuck down on the
        // display for later tests.
        world->user({"keyup", held});
        const std::vector<Received> fresh(received.begin() + static_cast<std::ptrdiff_t>(before), received.end());
        ASSERT_EQ(vPresses(fresh).size(), 1u);
        EXPECT_EQ(vPresses(fresh).front() & heldModifiers, XCB_MOD_MASK_CONTROL);
        const auto x = std::find_if(fresh.begin(), fresh.end(), [](const Received& r) { return r.press && r.keysym == XK_x; });
        ASSERT_NE(x, fresh.end());
        // With Shift held, V must arrive with 0x04, Ctrl alone, and the following x with 0x01,
        // Shift alone. In the Ctrl round both show 0x04, so our chord must not end the user's own
        // Ctrl.
        EXPECT_EQ(x->state & heldModifiers, mask) << "still held after our chord";
    }
}

TEST_F(X11KeyboardTest, NothingIsSentWhenTheFocusBelongsToAnotherProcess) {
    interest(true, false);
    // The offset merely yields a process id that differs from the focused one.
    synthesizePasteTo(world->focusedPid() + 100000);
    EXPECT_TRUE(vPresses(world->settle()).empty());
}

TEST_F(X11KeyboardTest, EveryPressDuringAPasteCountsOnceAndOursNever) {
    interest(true, true);
    world->user({"click", "1"});
    world->user({"click", "3"});
    world->user({"click", "2"});
    world->user({"click", "4"});  // a wheel step is no press
    world->user({"click", "5"});
    world->user({"key", "a"});
    world->user({"key", "ctrl+v"});  // grabbed and raw: one press
    synthesizePasteTo(world->focusedPid());
    world->user({"key", "shift+b"});  // the Shift is no press of its own
    world->settle();
    // With the default key this waits for three Key::other presses; V is not among them and is
    // counted separately below.
    ASSERT_TRUE(testing_support::waitUntil([&] { return count(seenByLogic(), event_type::keyDown) >= 3; }));
    const auto logic = seenByLogic();
    EXPECT_EQ(count(logic, event_type::leftMouseDown), 1u);
    EXPECT_EQ(count(logic, event_type::rightMouseDown), 1u);
    // This is button 2. If the wheel steps, buttons 4 and 5, were taken for presses of other
    // buttons, the count would be 3.
    EXPECT_EQ(count(logic, event_type::otherMouseDown), 1u);
    EXPECT_EQ(count(logic, event_type::keyDown, Key::v), 1u);
    // a, b and the sentinel.
    EXPECT_EQ(count(logic, event_type::keyDown, Key::other), 3u);
}

TEST_F(X11KeyboardTest, PressesAreNotWatchedOutsideAPaste) {
    interest(true, false);
    world->user({"click", "1"});
    world->user({"key", "a"});
    // Gives a wrongly reported press time to arrive, since a check for absence made too early
    // would pass for nothing.
    world->settle();
    const auto logic = seenByLogic();
    EXPECT_EQ(count(logic, event_type::leftMouseDown), 0u);
    EXPECT_EQ(count(logic, event_type::keyDown, Key::other), 0u);
}

}  // namespace
}  // namespace pb::x11::test
