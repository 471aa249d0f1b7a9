// SPDX-License-Identifier: Apache-2.0
// A real clipboard manager watching while a paste swaps the clipboard: it must
// keep what the user copied and none of the stages. Needs a display of its own
// (run.sh gives it one) and Debian's copyq.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/X11Desktop.h"
#include "tests/support/TempFiles.h"
#include "tests/support/ChildProcess.h"

namespace pb::x11::test {
namespace {

using namespace std::chrono_literals;

class CopyQ {
public:
    explicit CopyQ(std::string home) : home_(std::move(home)) {}

    // The manager itself, with a home of its own.
    Opened<testing_support::ChildProcess> start() const {
        return testing_support::ChildProcess::start({"copyq"}, {.environment = environment()});
    }
    // Its answer to one command, from a copyq client.
    testing_support::FinishedChild ask(const std::vector<std::string>& arguments,
                                       std::chrono::milliseconds limit = 20s) const {
        std::vector<std::string> argv{"copyq"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return testing_support::runChild(argv, {}, limit, environment());
    }
    std::optional<int> count() const {
        const auto answer = ask({"count"}, 5s);
        if (answer.exit.code != 0 || answer.out.empty()) return std::nullopt;
        return std::atoi(answer.out.c_str());
    }
    std::vector<std::string> history() const {
        std::vector<std::string> items;
        for (int row = 0; row < count().value_or(0); ++row) items.push_back(ask({"read", std::to_string(row)}).out);
        return items;
    }
    // Polls; CopyQ records an owner change some time after it happens.
    template <typename Condition>
    bool waitFor(Condition condition, std::chrono::milliseconds limit = 20s) const {
        for (auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;) {
            if (condition()) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::vector<std::string> environment() const { return {"HOME=" + home_, "QT_QPA_PLATFORM=xcb"}; }
    std::string home_;
};

PasteboardItem textItem(const std::string& text) {
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, text);
    return item;
}

TEST(ClipboardHistory, CopyQKeepsTheUsersItemAndNoneOfTheStages) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: run tests/x11/run.sh";
    if (testing_support::runChild({"sh", "-c", "command -v copyq"}).exit.code != 0) GTEST_SKIP() << "copyq is not installed";
    auto desktop = X11Desktop::connect();
    ASSERT_TRUE(desktop) << desktop.failure();
    testing_support::TempFiles home;
    const CopyQ copyq(home.dir().string());
    auto manager = copyq.start();
    ASSERT_TRUE(manager) << manager.failure();
    ASSERT_TRUE(copyq.waitFor([&] { return copyq.count().has_value(); })) << "copyq never answered";

    Pasteboard& board = desktop->pasteboard();
    // Its clipboard monitor starts a while after it answers, and only sees changes.
    int copies = 0;
    ASSERT_TRUE(copyq.waitFor([&] {
        board.clearAndWrite({textItem("what the user copied " + std::to_string(++copies))}, ClipboardHistory::record);
        return copyq.waitFor([&] { return copyq.count() > 0; }, 1s);
    }));
    const auto saved = board.items();
    const std::string userCopy = *board.string(pasteboard_type::plainText);

    for (const char* stage : {"stage one", "stage two", "stage three"}) {
        ASSERT_TRUE(board.clearAndWrite({textItem(stage)}, ClipboardHistory::skip));
        std::this_thread::sleep_for(350ms);  // as long as a paste leaves a stage in place
    }
    ASSERT_TRUE(board.clearAndWrite(std::vector<PasteboardObject>(saved.begin(), saved.end()), ClipboardHistory::record));
    // A later copy of the user's marks the point where every stage has been seen.
    ASSERT_TRUE(board.clearAndWrite({textItem("a later copy")}, ClipboardHistory::record));
    ASSERT_TRUE(copyq.waitFor([&] { return copyq.ask({"read", "0"}).out == "a later copy"; }));

    const auto history = copyq.history();
    EXPECT_NE(std::find(history.begin(), history.end(), userCopy), history.end());
    for (const auto& item : history) EXPECT_EQ(item.find("stage"), std::string::npos) << "recorded: " << item;
    copyq.ask({"exit"}, 5s);
}

}  // namespace
}  // namespace pb::x11::test
