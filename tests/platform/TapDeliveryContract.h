// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/EventTaps.h"
#include "tests/platform/TapDeliveryWorld.h"

namespace pb {

// Every event-tap backend must pass these, in its TapDeliveryWorld. Instantiate with
// INSTANTIATE_TEST_SUITE_P(Name, TapDeliveryContract, testing::Values(TapDeliveryBackend{...})).
struct TapDeliveryBackend {
    std::string name;
    // Null, saying why in `skipReason`, where the backend cannot run here.
    std::function<std::unique_ptr<TapDeliveryWorld>(std::string& skipReason)> make;
};

// googletest uses this to print the parameter, which otherwise shows as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const TapDeliveryBackend& backend) { return out << backend.name; }

class TapDeliveryContract : public testing::TestWithParam<TapDeliveryBackend> {
protected:
    // Each test gets a world of its own. A backend that cannot run here is skipped with its reason
    // instead of failing, and a skip in SetUp keeps the test body from running.
    void SetUp() override {
        std::string reason;
        world = GetParam().make(reason);
        if (!world) GTEST_SKIP() << GetParam().name << ": " << reason;
    }

    void TearDown() override {
        // TearDown also runs after a skip, when there is no world. The source goes before the tap
        // it came from, and both are released on the main thread, where install made them.
        if (world) world->onMain([this] {
            source.reset();
            tap.reset();
        });
    }

    // One bit per event type, at the position given by the type's own number.
    static constexpr std::uint64_t keyMask =
        (std::uint64_t{1} << event_type::keyDown) | (std::uint64_t{1} << event_type::keyUp);

    // A tap that answers every key with `pass`, made and installed on the main thread.
    void install(bool pass, bool withSource = true, bool enabled = true) {
        world->onMain([&] {
            // The callback and the test's reads need not share a thread, so the lock covers every
            // access to `seen`.
            tap = world->taps().createTap(keyMask, [this, pass](std::uint32_t type, const InputEvent& event) {
                std::lock_guard lock(mutex);
                seen.push_back({type, event});
                return pass;
            });
            ASSERT_NE(tap, nullptr);
            // Without a source the tap exists and may be enabled, but nothing connects it to the
            // main loop.
            if (withSource) source = tap->addToMainLoop();
            tap->enable(enabled);
            tap->setInterest(true, false);
        });
        // A key typed before the tap has taken effect could go past it and fail the test by timing
        // alone.
        world->waitForTap(*tap);
    }

    // Returns a copy, so a test can go through it after the lock is released.
    std::vector<std::pair<std::uint32_t, InputEvent>> seenByTap() {
        world->onMain([] {});  // whatever was on its way to the callback has run
        std::lock_guard lock(mutex);
        return seen;
    }

    static std::size_t count(const std::vector<InputEvent>& events, std::uint32_t type, Key key,
                             std::uint64_t flags) {
        // Caps Lock is masked out because its state may come from the desktop and not from the
        // test. Other flags must match exactly: Command with Shift does not count as Command.
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const InputEvent& e) {
            return e.type == type && e.key == key && (e.flags & ~event_flag::capsLock) == flags;
        }));
    }

    // Declared before the tap and source, so it is destroyed after them.
    std::unique_ptr<TapDeliveryWorld> world;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
    std::mutex mutex;
    // Never cleared during a test: a second install appends to what the first recorded.
    std::vector<std::pair<std::uint32_t, InputEvent>> seen;
};

TEST_P(TapDeliveryContract, ADroppedShortcutReachesTheCallbackWithCommandAndNotTheApplication) {
    install(false);
    world->userTypes(Key::v, event_flag::command);
    // This waits for the typed keys to land, so the zero below cannot come from looking too early.
    const auto received = world->focusedReceived();
    EXPECT_EQ(count(received, event_type::keyDown, Key::v, event_flag::command), 0u);
    const auto seen = seenByTap();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, event_type::keyDown);
    EXPECT_EQ(seen.front().second.key, Key::v);
    EXPECT_EQ(seen.front().second.flags & ~event_flag::capsLock, event_flag::command);
    // A key from the user carries no mark, unlike the posted events in the paste test, which set
    // this field.
    EXPECT_EQ(seen.front().second.integerField(EventField::sourceUserData), 0);
}

TEST_P(TapDeliveryContract, APassedShortcutArrivesOnceAndUnchanged) {
    install(true);
    world->userTypes(Key::v, event_flag::command);
    const auto received = world->focusedReceived();
    EXPECT_EQ(count(received, event_type::keyDown, Key::v, event_flag::command), 1u);
    EXPECT_EQ(seenByTap().front().second.key, Key::v);
}

TEST_P(TapDeliveryContract, ATapWithoutASourceOrDisabledDeliversNothingAndStopsNothing) {
    for (const bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "disabled" : "no source");
        // Each pass lacks exactly one thing: first an enabled tap with no source, then a tap with
        // a source that is not enabled. The callback would drop the key, so its arrival shows the
        // tap had no say.
        install(false, withSource, /*enabled=*/!withSource);
        world->userTypes(Key::v, event_flag::command);
        // focusedReceived hands out only what is new since the last call, so the second pass also
        // expects 1, not 2.
        EXPECT_EQ(count(world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 1u);
        EXPECT_TRUE(seenByTap().empty());
        world->onMain([this] {
            source.reset();
            tap.reset();
        });
    }
}

TEST_P(TapDeliveryContract, APostedPasteArrivesAtTheFocusedProcessOnceAndNeverAtTheCallback) {
    // This tap drops every key it sees, so a posted key that arrives has not gone through it.
    install(false);
    world->onMain([this] {
        auto down = world->taps().createKeyboardEvent(Key::v, true);
        auto up = world->taps().createKeyboardEvent(Key::v, false);
        // The loop below takes pointers into both events, so both must exist first.
        ASSERT_TRUE(down && up);
        // Down is posted before up, as a real key press would be.
        for (InputEvent* key : {&*down, &*up}) {
            key->flags = event_flag::command;
            key->setIntegerField(EventField::sourceUserData, 0x7e57);
            world->taps().postToPid(world->focusedPid(), *key);
        }
    });
    const auto received = world->focusedReceived();
    EXPECT_EQ(count(received, event_type::keyDown, Key::v, event_flag::command), 1u);
    EXPECT_EQ(count(received, event_type::keyUp, Key::v, event_flag::command), 1u);
    // Looks only for V, so an unrelated key on the desktop does not fail the test.
    for (const auto& [type, event] : seenByTap()) EXPECT_NE(event.key, Key::v);
}

TEST_P(TapDeliveryContract, ASuspendedTapDeliversNothingAndStopsNothingUntilResumed) {
    install(false);
    world->onMain([this] { tap->suspend(true); });
    world->userTypes(Key::v, event_flag::command);
    // Reading here also uses up the first shortcut, so the zero after resuming counts the second
    // one alone.
    EXPECT_EQ(count(world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 1u)
        << "suspended: the shortcut reaches the application untouched";
    EXPECT_TRUE(seenByTap().empty());

    world->onMain([this] { tap->suspend(false); });
    world->userTypes(Key::v, event_flag::command);
    EXPECT_EQ(count(world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 0u)
        << "resumed: the shortcut is the tap's again";
    const auto seen = seenByTap();
    ASSERT_FALSE(seen.empty());
    // Nothing had been seen before the resume, so the first entry must come from the second
    // shortcut.
    EXPECT_EQ(seen.front().second.key, Key::v);
}

}  // namespace pb
