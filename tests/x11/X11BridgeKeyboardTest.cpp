// SPDX-License-Identifier: Apache-2.0
// The bridge's own logic on the X11 keyboard: an armed Ctrl+V in a supported
// browser whose focused element is no composer is swallowed and given back as
// one synthesized Ctrl+V, which the bridge does not take for the user's.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "bridge/PasteBridge.h"
#include "platform/headless/HeadlessPlatform.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11Pasteboard.h"
#include "tests/support/TempFiles.h"
#include "tests/support/TinyPng.h"
#include "tests/support/MainThread.h"
#include "tests/x11/KeyboardWorld.h"

namespace pb::x11::test {
namespace {

// Trusted, but with no accessibility tree to find a composer in.
class TrustedWithoutTrees : public headless::HeadlessAccessibility {
public:
    bool isProcessTrusted() override { return true; }
};

class X11BridgeKeyboardTest : public testing::Test {
protected:
    void SetUp() override {
        std::string reason;
        // Chromium's window class: a supported browser.
        world = KeyboardWorld::make(reason, "Chromium");
        if (!world) GTEST_SKIP() << reason;
        desktop = X11Desktop::connect().take();
        ASSERT_NE(desktop, nullptr);
        world->onMain([this] {
            Platform platform{accessibility, desktop->pasteboard(), desktop->workspace(),
                              desktop->eventTaps(world->main()), world->main()};
            bridge = std::make_unique<PasteBridge>(
                platform,
                [this](std::string_view line) {
                    std::lock_guard lock(mutex);
                    output.emplace_back(line);
                },
                [] {});
            bridge->start();
        });
    }
    void TearDown() override {
        if (world) world->onMain([this] { bridge.reset(); });
    }

    void armWithMarkerOnTheClipboard() {
        const auto shot = files.write("shot.png", testing_support::solidPng(4, 4, 200, 10, 10));
        PasteboardItem item;
        item.setString(pasteboard_type::plainText, "notes");
        item.setString(markerType, "bundle-7");
        auto writer = X11Desktop::connect().take();
        ASSERT_TRUE(writer->pasteboard().clearAndWrite({item}, ClipboardHistory::record));
        auto& board = dynamic_cast<X11Pasteboard&>(desktop->pasteboard());
        ASSERT_TRUE(testing_support::waitUntil([&] {
            bool known = false;
            world->onMain([&] { known = board.knowsWatchedType(); });
            return known;
        }));
        // The writer's clipboard is served on by a process of its own once it goes.
        writer->keepClipboardAfterExit();
        world->onMain([&] {
            bridge->handle(R"({"type":"arm","bundle":{"id":"bundle-7","files":[")" + shot +
                           R"("],"text":"notes"}})");
        });
    }

    static std::size_t vPresses(const std::vector<Received>& received) {
        return static_cast<std::size_t>(std::count_if(received.begin(), received.end(), [](const Received& r) {
            return r.press && r.keysym == XK_v && (r.state & XCB_MOD_MASK_CONTROL);
        }));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return output;
    }

    testing_support::TempFiles files;
    std::unique_ptr<KeyboardWorld> world;
    std::unique_ptr<X11Desktop> desktop;
    TrustedWithoutTrees accessibility;
    std::unique_ptr<PasteBridge> bridge;
    std::mutex mutex;
    std::vector<std::string> output;
};

TEST_F(X11BridgeKeyboardTest, ASwallowedCtrlVComesBackAsOneSynthesizedPaste) {
    armWithMarkerOnTheClipboard();
    world->user({"key", "ctrl+v"});
    // Given back once the user has let go of V: until then our grab has the keyboard.
    ASSERT_TRUE(testing_support::waitUntil([&] { return vPresses(world->received()) >= 1; }));
    // Ours passed the grab once and was not swallowed or counted as a second paste.
    EXPECT_EQ(vPresses(world->settle()), 1u);
    for (const auto& line : lines()) EXPECT_NE(line.find("\"status\""), std::string::npos) << line;
    // And the bridge is idle again: the next Ctrl+V is handled the same way.
    world->user({"key", "ctrl+v"});
    ASSERT_TRUE(testing_support::waitUntil([&] { return vPresses(world->received()) >= 2; }));
    EXPECT_EQ(vPresses(world->settle()), 2u);
}

TEST_F(X11BridgeKeyboardTest, TypingGoesOnWhileTheMainThreadIsBlocked) {
    armWithMarkerOnTheClipboard();
    testing_support::MainThreadBlock blocked(world->main());
    world->user({"key", "ctrl+v"});
    world->user({"type", "abc"});
    const auto received = world->settle();
    blocked.release();
    EXPECT_EQ(typedKeys(received), (std::vector<std::uint32_t>{XK_v, XK_a, XK_b, XK_c}));
}

}  // namespace
}  // namespace pb::x11::test
