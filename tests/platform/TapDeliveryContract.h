// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/EventTaps.h"

namespace pb {

// One desktop with one focused application and a user at the keyboard, as each
// event-tap backend provides it. A test binary instantiates the suite with its
// worlds: INSTANTIATE_TYPED_TEST_SUITE_P(Name, TapDeliveryContract, World).
//
// A World has
//   static std::unique_ptr<World> make(std::string& skipReason);  // null: skip, saying why
//   EventTaps& taps();
//   void onMain(std::function<void()>);   // runs on the logic's main thread, returns when done
//   void userTypes(Key, std::uint64_t flags);  // a key down and up
//   ProcessId focusedPid();
//   void waitForTap(EventTap&);  // until what the tap was asked to see has taken effect
//   // Key events the focused application received, once everything typed so far has landed.
//   std::vector<InputEvent> focusedReceived();

template <class World>
class TapDeliveryContract : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        world = World::make(reason);
        if (!world) GTEST_SKIP() << reason;
    }

    void TearDown() override {
        if (world) world->onMain([this] {
            source.reset();
            tap.reset();
        });
    }

    static constexpr std::uint64_t keyMask =
        (std::uint64_t{1} << event_type::keyDown) | (std::uint64_t{1} << event_type::keyUp);

    // A tap that answers every key with `pass`, made and installed on the main thread.
    void install(bool pass, bool withSource = true, bool enabled = true) {
        world->onMain([&] {
            tap = world->taps().createTap(keyMask, [this, pass](std::uint32_t type, const InputEvent& event) {
                std::lock_guard lock(mutex);
                seen.push_back({type, event});
                return pass;
            });
            ASSERT_NE(tap, nullptr);
            if (withSource) source = tap->addToMainLoop();
            tap->enable(enabled);
            tap->setInterest(true, false);
        });
        world->waitForTap(*tap);
    }

    std::vector<std::pair<std::uint32_t, InputEvent>> seenByTap() {
        world->onMain([] {});  // whatever was on its way to the callback has run
        std::lock_guard lock(mutex);
        return seen;
    }

    static std::size_t count(const std::vector<InputEvent>& events, std::uint32_t type, Key key,
                             std::uint64_t flags) {
        return static_cast<std::size_t>(std::count_if(events.begin(), events.end(), [&](const InputEvent& e) {
            return e.type == type && e.key == key && (e.flags & ~event_flag::capsLock) == flags;
        }));
    }

    std::unique_ptr<World> world;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, InputEvent>> seen;
};

TYPED_TEST_SUITE_P(TapDeliveryContract);

TYPED_TEST_P(TapDeliveryContract, ADroppedShortcutReachesTheCallbackWithCommandAndNotTheApplication) {
    this->install(false);
    this->world->userTypes(Key::v, event_flag::command);
    const auto received = this->world->focusedReceived();
    EXPECT_EQ(this->count(received, event_type::keyDown, Key::v, event_flag::command), 0u);
    const auto seen = this->seenByTap();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, event_type::keyDown);
    EXPECT_EQ(seen.front().second.key, Key::v);
    EXPECT_EQ(seen.front().second.flags & ~event_flag::capsLock, event_flag::command);
    EXPECT_EQ(seen.front().second.integerField(EventField::sourceUserData), 0);
}

TYPED_TEST_P(TapDeliveryContract, APassedShortcutArrivesOnceAndUnchanged) {
    this->install(true);
    this->world->userTypes(Key::v, event_flag::command);
    const auto received = this->world->focusedReceived();
    EXPECT_EQ(this->count(received, event_type::keyDown, Key::v, event_flag::command), 1u);
    EXPECT_EQ(this->seenByTap().front().second.key, Key::v);
}

TYPED_TEST_P(TapDeliveryContract, ATapWithoutASourceOrDisabledDeliversNothingAndStopsNothing) {
    for (const bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "disabled" : "no source");
        this->install(false, withSource, /*enabled=*/!withSource);
        this->world->userTypes(Key::v, event_flag::command);
        EXPECT_EQ(this->count(this->world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 1u);
        EXPECT_TRUE(this->seenByTap().empty());
        this->world->onMain([this] {
            this->source.reset();
            this->tap.reset();
        });
    }
}

TYPED_TEST_P(TapDeliveryContract, APostedPasteArrivesAtTheFocusedProcessOnceAndNeverAtTheCallback) {
    this->install(false);
    this->world->onMain([this] {
        auto down = this->world->taps().createKeyboardEvent(Key::v, true);
        auto up = this->world->taps().createKeyboardEvent(Key::v, false);
        ASSERT_TRUE(down && up);
        for (InputEvent* key : {&*down, &*up}) {
            key->flags = event_flag::command;
            key->setIntegerField(EventField::sourceUserData, 0x7e57);
            this->world->taps().postToPid(this->world->focusedPid(), *key);
        }
    });
    const auto received = this->world->focusedReceived();
    EXPECT_EQ(this->count(received, event_type::keyDown, Key::v, event_flag::command), 1u);
    EXPECT_EQ(this->count(received, event_type::keyUp, Key::v, event_flag::command), 1u);
    for (const auto& [type, event] : this->seenByTap()) EXPECT_NE(event.key, Key::v);
}

TYPED_TEST_P(TapDeliveryContract, ASuspendedTapDeliversNothingAndStopsNothingUntilResumed) {
    this->install(false);
    this->world->onMain([this] { this->tap->suspend(true); });
    this->world->userTypes(Key::v, event_flag::command);
    EXPECT_EQ(this->count(this->world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 1u)
        << "suspended: the shortcut reaches the application untouched";
    EXPECT_TRUE(this->seenByTap().empty());

    this->world->onMain([this] { this->tap->suspend(false); });
    this->world->userTypes(Key::v, event_flag::command);
    EXPECT_EQ(this->count(this->world->focusedReceived(), event_type::keyDown, Key::v, event_flag::command), 0u)
        << "resumed: the shortcut is the tap's again";
    const auto seen = this->seenByTap();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().second.key, Key::v);
}

REGISTER_TYPED_TEST_SUITE_P(TapDeliveryContract, ADroppedShortcutReachesTheCallbackWithCommandAndNotTheApplication,
                            APassedShortcutArrivesOnceAndUnchanged,
                            ATapWithoutASourceOrDisabledDeliversNothingAndStopsNothing,
                            APostedPasteArrivesAtTheFocusedProcessOnceAndNeverAtTheCallback,
                            ASuspendedTapDeliversNothingAndStopsNothingUntilResumed);

}  // namespace pb
