// SPDX-License-Identifier: Apache-2.0
// The keyboard story on the production scheduler: real threads, real delays,
// so that ThreadSanitizer sees the hand-offs between the main thread and the
// background look-ups.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "bridge/PasteBridge.h"
#include "platform/PasteboardItem.h"
#include "platform/asio/AsioScheduler.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/Scenes.h"
#include "tests/support/TinyPng.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

// The test thread builds the bundle, the simulated desktop and the clipboard before any other
// thread exists. After that the bridge is driven through tasks posted to the scheduler's thread,
// and the written lines come back through a mutex.
TEST(ThreadedStory, ThreeScreenshotsAndNotesIntoClaudeOnRealThreads) {
    testing_support::TempFiles files;
    std::string bundle = R"({"type":"arm","bundle":{"id":"b1","files":[)";
    for (const char* name : {"s1.png", "s2.png", "s3.png"}) {
        // A comma goes in front of every name but the first: the string ends in '[' before the
        // first file and in a quote after each one.
        if (bundle.back() != '[') bundle += ',';
        bundle += '"';
        bundle += files.write(name, testing_support::solidPng(8, 8, 9, 9, 9));
        bundle += '"';
    }
    bundle += R"(],"text":"Notes"}})";

    sim::SimDesktop desktop;
    auto claude = testing_support::claudeInChrome(desktop);
    PasteboardItem copied;
    copied.setString(pasteboard_type::plainText, "copied");
    // The marker carries the same id as the armed bundle, and the last check wants it back along
    // with the text.
    copied.setString(markerType, "b1");
    desktop.otherApplicationWrites({copied});

    AsioScheduler scheduler;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    PasteBridge bridge(
        desktop.platform(scheduler),
        [&](std::string_view line) {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
            changed.notify_all();
        },
        [&] { scheduler.stop(); });

    std::thread mainThread([&] { scheduler.run(); });
    scheduler.postToMain([&] {
        bridge.start();
        bridge.handle(bundle);
        desktop.keyDown(Key::v, event_flag::command);
        desktop.keyUp(Key::v, event_flag::command);
    });
    {
        // The lock is let go at the end of this block, so a line written later, while the bridge
        // quits, does not block on the test.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return lines.size() == 3; })) << "no outcome";
    }
    scheduler.postToMain([&] { bridge.handle(R"({"type":"quit"})"); });
    // Once the scheduler's thread has ended nothing else writes, so the checks below read the
    // lines and the desktop without a lock.
    mainThread.join();

    EXPECT_EQ(lines.back(), "{\"type\":\"pasted\",\"count\":3}\n");
    // Three files and one text make four pastes.
    EXPECT_EQ(claude.composer->received.size(), 4u);
    EXPECT_EQ(desktop.pasteboard().items(), std::vector<PasteboardItem>{copied});
}

}  // namespace
}  // namespace pb
