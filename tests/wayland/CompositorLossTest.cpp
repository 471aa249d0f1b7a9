// SPDX-License-Identifier: Apache-2.0
// A compositor that goes away under us (crashed, or the session ended) costs the
// clipboard and nothing else: every call answers at once, nothing hangs or dies.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/wayland/DataControlPasteboard.h"
#include "tests/x11/Process.h"

namespace pb::wayland {
namespace {

using x11::test::run;

// A headless sway of this test's own, started by the runner's session script.
class OwnSway {
public:
    OwnSway() {
        const char* script = std::getenv("PB_SWAY_SESSION");
        if (!script) return;
        char dir[] = "/tmp/pb-wayland-loss-XXXXXX";
        if (!mkdtemp(dir)) return;
        dir_ = dir;
        const auto started = run({"bash", "-c", ". \"$0\" && chmod 755 \"$1\" && sway_start \"$1\" && echo \"$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY\"",
                                  script, dir_});
        if (started.exitCode == 0 && !started.output.empty()) socket_ = started.output.substr(0, started.output.size() - 1);
        std::ifstream pidFile(dir_ + "/sway.pid");
        pidFile >> pid_;
    }
    ~OwnSway() {
        kill();
        if (!dir_.empty()) run({"rm", "-rf", dir_});
    }
    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            x11::test::waitUntilGone(pid_, std::chrono::seconds(10));
        }
        pid_ = -1;
    }
    const std::string& socket() const { return socket_; }

private:
    std::string dir_, socket_;
    pid_t pid_ = -1;
};

TEST(CompositorLoss, AVanishedCompositorCostsTheClipboardAndNothingElse) {
    if (!std::getenv("PB_SWAY_SESSION")) GTEST_SKIP() << "tests/wayland/run.sh names the session script";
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
    EXPECT_EQ(board->dataRequestedSince(written), std::nullopt);
}

}  // namespace
}  // namespace pb::wayland
