// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/EventTaps.h"

namespace pb {

// A backend's taps, and the user at its keyboard and mouse.
class TapDesktop {
public:
    virtual ~TapDesktop() = default;
    virtual EventTaps& taps() = 0;
    // A process of the desktop that our synthesized keys may be posted to.
    virtual ProcessId target() = 0;
    // The user presses and releases `key` with `flags` held; clicks the left button.
    virtual void userTypes(Key key, std::uint64_t flags) = 0;
    virtual void userClicks() = 0;
    // Returns once every input made so far has reached the tap (runs its main loop).
    virtual void settle() = 0;
};

// Every event tap backend must pass these. Instantiate with
// INSTANTIATE_TEST_SUITE_P(Name, EventTapsContract, testing::Values(EventTapsBackend{...})).
struct EventTapsBackend {
    std::string name;
    std::function<std::unique_ptr<TapDesktop>()> make;  // null: not available here (the suite skips)
};

inline std::ostream& operator<<(std::ostream& out, const EventTapsBackend& backend) { return out << backend.name; }

class EventTapsContract : public testing::TestWithParam<EventTapsBackend> {
protected:
    struct Seen {
        std::uint32_t type;
        InputEvent event;
    };

    void SetUp() override {
        desktop = GetParam().make();
        if (!desktop) GTEST_SKIP() << GetParam().name << " is not available here";
    }
    // A tap in the main loop; its source goes first, as the bridge's does.
    struct InstalledTap {
        std::unique_ptr<EventTap> tap;
        std::unique_ptr<EventTapSource> source;
        explicit operator bool() const { return tap && source; }
        EventTap* operator->() const { return tap.get(); }
        void reset() {
            source.reset();
            tap.reset();
        }
    };
    // A tap on `mask` that records what it sees and passes everything on.
    InstalledTap recordingTap(std::uint64_t mask, std::shared_ptr<std::vector<Seen>> seen) {
        InstalledTap installed;
        installed.tap = desktop->taps().createTap(mask, [seen](std::uint32_t type, const InputEvent& event) {
            seen->push_back({type, event});
            return true;
        });
        if (installed.tap) {
            installed.source = installed.tap->addToMainLoop();
            installed.tap->enable(true);
        }
        return installed;
    }
    static std::uint64_t bit(std::uint32_t type) { return std::uint64_t{1} << type; }

    std::unique_ptr<TapDesktop> desktop;
};

TEST_P(EventTapsContract, ATapSeesOnlyTheTypesInItsMask) {
    struct Case {
        std::uint64_t mask;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {bit(event_type::keyDown), {event_type::keyDown}},
        {bit(event_type::keyUp), {event_type::keyUp}},
        {bit(event_type::leftMouseDown), {event_type::leftMouseDown}},
        {bit(event_type::keyDown) | bit(event_type::leftMouseDown), {event_type::keyDown, event_type::leftMouseDown}},
    };
    for (const auto& c : cases) {
        auto seen = std::make_shared<std::vector<Seen>>();
        auto tap = recordingTap(c.mask, seen);
        ASSERT_TRUE(tap);
        ASSERT_TRUE(tap->isEnabled());
        desktop->userTypes(Key::v, event_flag::command);
        desktop->userClicks();
        desktop->settle();
        std::vector<std::uint32_t> types;
        for (const auto& s : *seen) types.push_back(s.type);
        EXPECT_EQ(types, c.expected) << "mask " << c.mask;
    }
}

TEST_P(EventTapsContract, TheUsersKeysArriveWithKeyAndModifiers) {
    auto seen = std::make_shared<std::vector<Seen>>();
    auto tap = recordingTap(bit(event_type::keyDown), seen);
    ASSERT_TRUE(tap);
    desktop->userTypes(Key::v, event_flag::command);
    desktop->userTypes(Key::v, event_flag::command | event_flag::shift);
    desktop->settle();
    ASSERT_EQ(seen->size(), 2u);
    EXPECT_EQ(static_cast<Key>((*seen)[0].event.integerField(EventField::keyboardKeycode)), Key::v);
    EXPECT_NE((*seen)[0].event.flags & event_flag::command, 0u);
    EXPECT_EQ((*seen)[0].event.flags & event_flag::shift, 0u);
    EXPECT_NE((*seen)[1].event.flags & event_flag::shift, 0u);
    EXPECT_NE((*seen)[0].event.integerField(EventField::sourceUserData), syntheticEventTag) << "the user's, not ours";
}

TEST_P(EventTapsContract, OurOwnKeysAreRecognisedWhereverTheyAreSeen) {
    auto seen = std::make_shared<std::vector<Seen>>();
    auto tap = recordingTap(bit(event_type::keyDown) | bit(event_type::keyUp), seen);
    ASSERT_TRUE(tap);
    auto down = desktop->taps().createKeyboardEvent(Key::v, true);
    auto up = desktop->taps().createKeyboardEvent(Key::v, false);
    ASSERT_TRUE(down && up);
    for (InputEvent* key : {&*down, &*up}) {
        key->flags = event_flag::command;
        key->setIntegerField(EventField::sourceUserData, syntheticEventTag);
        desktop->taps().postToPid(desktop->target(), *key);
    }
    desktop->settle();
    // A tap may or may not see synthesized keys; any it sees must say they are ours.
    for (const auto& s : *seen)
        EXPECT_EQ(s.event.integerField(EventField::sourceUserData), syntheticEventTag) << "type " << s.type;
    // And the user's own keys, typed right after, are not.
    seen->clear();
    desktop->userTypes(Key::v, event_flag::command);
    desktop->settle();
    ASSERT_EQ(seen->size(), 2u);
    for (const auto& s : *seen) EXPECT_NE(s.event.integerField(EventField::sourceUserData), syntheticEventTag);
}

TEST_P(EventTapsContract, NothingIsDeliveredToADisabledOrDestroyedTap) {
    auto seen = std::make_shared<std::vector<Seen>>();
    auto tap = recordingTap(bit(event_type::keyDown) | bit(event_type::leftMouseDown), seen);
    ASSERT_TRUE(tap);
    tap->enable(false);
    EXPECT_FALSE(tap->isEnabled());
    desktop->userTypes(Key::v, event_flag::command);
    desktop->settle();
    EXPECT_TRUE(seen->empty()) << "disabled";

    tap->enable(true);
    desktop->userClicks();
    desktop->settle();
    EXPECT_EQ(seen->size(), 1u) << "enabled again";

    seen->clear();
    tap.reset();
    desktop->userTypes(Key::v, event_flag::command);
    desktop->userClicks();
    desktop->settle();
    EXPECT_TRUE(seen->empty()) << "destroyed";
}

}  // namespace pb
