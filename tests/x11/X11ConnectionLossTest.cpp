// SPDX-License-Identifier: Apache-2.0
// The X server going away under a running tap: no crash, no hang, and the tap
// says honestly that it no longer works.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>
#include <thread>

#include "platform/asio/AsioScheduler.h"
#include "platform/x11/X11Desktop.h"
#include "platform/x11/X11EventTaps.h"
#include "platform/x11/X11Tap.h"
#include "platform/x11/XConnection.h"
#include "tests/support/MainThread.h"
#include "tests/x11/KeyboardWorld.h"
#include "tests/support/ChildProcess.h"

namespace pb::x11::test {
namespace {

// A display of our own that the test can take away.
class OwnServer {
public:
    static std::optional<OwnServer> start() {
        // The starting number depends on the process id, which makes parallel runs less likely to
        // meet: pid 1234 gives 90 + 34 = 124 and tries 124 to 143. A number is passed over when a
        // server there already answers, or when the one started here never does.
        for (int number = 90 + ::getpid() % 50, tries = 0; tries < 20; ++number, ++tries) {
            const std::string digits = std::to_string(number);
            std::string name(":");
            name += digits;
            // A socket left behind by a server that was killed is no reason to skip a number.
            if (std::filesystem::exists(std::filesystem::path("/tmp/.X11-unix") / ("X" + digits)) &&
                XConnection::open(name))
                continue;
            // -noreset is needed because the readiness probe below connects and leaves again.
            // Without it the server would reset when that last client goes, and could drop the
            // desktop's connection while it is being made.
            auto server = testing_support::ChildProcess::start(
                {"Xvfb", name, "-nolisten", "tcp", "-noreset", "-screen", "0", "640x480x24"});
            if (!server) return std::nullopt;
            if (testing_support::waitUntil([&] { return static_cast<bool>(XConnection::open(name)); })) return OwnServer(name, server.take());
        }
        return std::nullopt;
    }
    const std::string& display() const { return display_; }
    void kill() { server_.reset(); }

private:
    OwnServer(std::string display, std::unique_ptr<testing_support::ChildProcess> server)
        : display_(std::move(display)), server_(std::move(server)) {}
    std::string display_;
    std::unique_ptr<testing_support::ChildProcess> server_;
};

using testing_support::MainThread;

TEST(X11ConnectionLoss, TheTapSaysItIsGoneAndNothingHangsOrCrashes) {
    // Only a negative code skips the test; a help run that exits with an ordinary error code still
    // counts as installed.
    if (testing_support::runChild({"Xvfb", "-help"}).exit.code < 0) GTEST_SKIP() << "Xvfb is not installed: run scripts/setup.sh";
    auto server = OwnServer::start();
    ASSERT_TRUE(server);
    MainThread main;
    auto desktop = X11Desktop::connect({server->display(), {}}).take();
    ASSERT_NE(desktop, nullptr);
    auto& taps = dynamic_cast<X11EventTaps&>(desktop->eventTaps(main.scheduler));
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
    main.run([&] {
        tap = taps.createTap(std::uint64_t{1} << event_type::keyDown, [](std::uint32_t, const InputEvent&) { return true; });
        ASSERT_NE(tap, nullptr);
        source = tap->addToMainLoop();
        tap->enable(true);
        tap->setInterest(true, true);
    });
    auto* x11 = dynamic_cast<X11Tap*>(tap.get());
    // Interest takes effect some time after setInterest returns. Waiting for both the grab and the
    // watch means the server dies under a tap in full use, not under one still being set up.
    ASSERT_TRUE(testing_support::waitUntil([&] { return x11->holdsGrab() && x11->watchesInput(); }));

    server->kill();
    EXPECT_TRUE(testing_support::waitUntil([&] { return x11->connectionLost(); }));
    main.run([&] {
        EXPECT_FALSE(tap->isEnabled()) << "the status must say not ready";
        // A paste meanwhile cannot be delivered, and says so.
        EXPECT_FALSE(taps.createKeyboardEvent(Key::v, true).has_value());
        EXPECT_EQ(taps.createTap(0, [](std::uint32_t, const InputEvent&) { return true; }), nullptr);
        // No value is checked; the call only has to return without a server.
        desktop->pasteboard().changeCount();
        EXPECT_FALSE(desktop->pasteboard().string(markerType).has_value());
        EXPECT_FALSE(desktop->workspace().frontmostApplication().has_value());
        // The source goes before the tap it came from, on the main thread where both were made.
        source.reset();
        tap.reset();
    });
    // `taps` refers into the desktop, so the desktop goes only after the tap, and before `main`,
    // whose scheduler it was given.
    desktop.reset();
}

}  // namespace
}  // namespace pb::x11::test
