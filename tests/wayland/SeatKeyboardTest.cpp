// SPDX-License-Identifier: Apache-2.0
// What the seat keyboard does beyond the delivery contract: the order of keys around a
// decision, the answer time, and our chord among the user's held modifiers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/wayland/SeatKeyboardWorld.h"
#include "tests/support/WaitUntil.h"

namespace pb::wayland::test {
namespace {

constexpr std::uint64_t keyMask = (std::uint64_t{1} << event_type::keyDown) | (std::uint64_t{1} << event_type::keyUp);

class SeatKeyboardTest : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        world = SeatKeyboardWorld::make(reason);
        if (!world) GTEST_SKIP() << reason;
    }
    void TearDown() override {
        if (world) world->onMain([this] {
            source.reset();
            tap.reset();
        });
    }
    void install(bool pass) {
        world->onMain([&] {
            tap = world->taps().createTap(keyMask, [this, pass](std::uint32_t type, const InputEvent& event) {
                if (type == event_type::keyDown && event.key == Key::v) ++decided;
                return pass;
            });
            ASSERT_NE(tap, nullptr);
            source = tap->addToMainLoop();
            tap->enable(true);
            tap->setInterest(true, false);
        });
        world->waitForTap(*tap);
    }
    // The main thread busy for `busy` from now on, as a logic caught in other work.
    void occupyMain(std::chrono::milliseconds busy) {
        auto started = std::make_shared<std::atomic<bool>>(false);
        world->postToMain([busy, started] {
            *started = true;
            std::this_thread::sleep_for(busy);
        });
        while (!*started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    static std::string keys(const std::vector<InputEvent>& events) {
        std::string seen;
        for (const InputEvent& e : events)
            if (e.type == event_type::keyDown) seen += e.key == Key::v ? ((e.flags & event_flag::command) ? "^v" : "v") : "x";
        return seen;
    }

    std::unique_ptr<SeatKeyboardWorld> world;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
    std::atomic<int> decided{0};
};

TEST_F(SeatKeyboardTest, KeysTypedWhileTheShortcutIsDecidedFollowItInOrder) {
    install(true);
    occupyMain(std::chrono::milliseconds(60));  // the decision waits, within the answer time
    world->user().chord({"ctrl"}, "v");
    world->user().chord({}, "x");
    world->user().chord({}, "x");
    EXPECT_EQ(keys(world->focusedReceived()), "^vxx");
    EXPECT_EQ(decided.load(), 1);
}

TEST_F(SeatKeyboardTest, AShortcutTheLogicDoesNotClaimInTimeGoesOnAndIsNeverDecided) {
    install(false);  // a logic that would drop it, had it come in time
    occupyMain(std::chrono::milliseconds(400));
    world->user().chord({"ctrl"}, "v");
    EXPECT_EQ(keys(world->focusedReceived()), "^v");
    world->onMain([] {});
    EXPECT_EQ(decided.load(), 0);
}

TEST_F(SeatKeyboardTest, OurChordCarriesExactlyControlAndTheUsersHeldShiftComesBack) {
    install(true);
    world->user().press("Shift_L", true);
    world->onMain([this] {
        for (const bool down : {true, false}) {
            auto key = world->taps().createKeyboardEvent(Key::v, down);
            ASSERT_TRUE(key);
            key->flags = event_flag::command;
            world->taps().postToPid(world->focusedPid(), *key);
        }
    });
    world->user().chord({}, "x");
    world->user().press("Shift_L", false);
    const auto received = world->focusedReceived();
    // Our V with Control alone, then the user's x with Shift again.
    bool sawV = false;
    for (const InputEvent& e : received) {
        if (e.type != event_type::keyDown) continue;
        if (e.key == Key::v) {
            sawV = true;
            EXPECT_EQ(e.flags & ~event_flag::capsLock, event_flag::command);
        } else if (sawV) {
            EXPECT_EQ(e.flags & ~event_flag::capsLock, event_flag::shift) << "the user's Shift after our chord";
        }
    }
    EXPECT_TRUE(sawV);
}

TEST_F(SeatKeyboardTest, TheSeatsOneInputMethodIsOursOnlyWhileWanted) {
    install(true);
    EXPECT_TRUE(world->seat().holdsGrab());
    // Another one (the user's own input method, here a second of ours) cannot have the seat
    // meanwhile, and knows it; once ours lets go it finds the seat free, without a grab of its own.
    SeatKeyboard::Options quick;
    quick.regrabEvery = std::chrono::milliseconds(100);
    auto other = SeatKeyboard::open(quick, world->main());
    ASSERT_TRUE(other) << other.failure();
    EXPECT_TRUE(other->refused());

    world->onMain([this] { tap->setInterest(false, false); });
    world->waitForTap(*tap);
    EXPECT_FALSE(world->seat().holdsGrab());
    EXPECT_TRUE(testing_support::waitUntil([&] { return !other->refused(); }));
    EXPECT_FALSE(other->holdsGrab());
}

}  // namespace
}  // namespace pb::wayland::test
