// SPDX-License-Identifier: Apache-2.0
// A compositor that goes away under us (crashed, or the session ended) costs the
// clipboard and nothing else: every call answers at once, nothing hangs or dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/wayland/DataControlPasteboard.h"
#include "tests/support/ChildProcess.h"
#include "tests/x11/ReadyHelper.h"

namespace pb::wayland {
namespace {


// A headless sway session of this test's own, from the runner's session script:
// it ends, taking its compositor along, once the command it runs is killed.
class OwnSway {
public:
    OwnSway() {
        const char* script = std::getenv("PB_SWAY_SESSION");
        char dir[] = "/tmp/pb-wayland-loss-XXXXXX";
        if (!script || !mkdtemp(dir)) return;
        dir_ = dir;
        const std::string named = dir_ + "/session";
        session_ = x11::test::startReadyHelper(
                       {script, "sh", "-c", "echo \"$WAYLAND_DISPLAY $$\" > \"$0\"; echo up; exec sleep 600", named})
                       .take();
        std::ifstream file(named);
        if (!session_ || !(file >> socket_ >> command_)) socket_.clear();
    }
    // Ends the session's command, then waits for the session, its compositor included, to end.
    void kill() {
        if (command_ > 0) ::kill(command_, SIGTERM);
        command_ = -1;
        if (session_) session_->wait(std::chrono::seconds(20));
    }
    ~OwnSway() {
        kill();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }
    const std::string& socket() const { return socket_; }

private:
    std::unique_ptr<testing_support::ChildProcess> session_;
    std::string dir_, socket_;
    pid_t command_ = -1;
};

TEST(CompositorLoss, AVanishedCompositorCostsTheClipboardAndNothingElse) {
    if (!std::getenv("PB_SWAY_SESSION")) GTEST_SKIP() << "tests/wayland/run-clipboard.sh names the session script";
    OwnSway sway;
    ASSERT_FALSE(sway.socket().empty()) << "could not start a second sway";
    auto opened = openDataControlPasteboard(sway.socket());
    ASSERT_TRUE(opened) << opened.failure();
    auto board = opened.take();
    PasteboardItem item;
    item.setData(pasteboard_type::png, Bytes(std::string(1 << 20, 'x')));
    ASSERT_TRUE(board->clearAndWrite({item}, ClipboardHistory::skip));
    const auto written = board->changeCount();
    ASSERT_EQ(board->items().size(), 1u);

    sway.kill();
    EXPECT_EQ(board->changeCount(), written) << "no change is seen where none can be";
    EXPECT_FALSE(board->clearAndWrite({item}, ClipboardHistory::skip));
    EXPECT_TRUE(board->items().empty());
    EXPECT_EQ(board->string(pasteboard_type::plainText), std::nullopt);
    EXPECT_EQ(board->dataReadsSince(written), std::nullopt);
}

}  // namespace
}  // namespace pb::wayland
