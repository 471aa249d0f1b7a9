// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/x11/X11Fixture.h"
#include "tests/support/HelperProgram.h"
#include "tests/x11/ReadyHelper.h"

namespace pb::x11::test {
namespace {

using namespace std::chrono_literals;

// Owners that misbehave: every read of them is absent, and the pasteboard works
// normally again right after.
class X11BadOwner : public X11Test, public testing::WithParamInterface<const char*> {
protected:
    ClipboardLimits limits() const override {
        ClipboardLimits limits;
        limits.replyTimeout = 300ms;
        limits.maxTransferBytes = 4u << 20;  // small, so that the endless owner reaches it soon
        return limits;
    }
};

TEST_P(X11BadOwner, ReadsAreAbsentAndNothingHangs) {
    auto owner = startReadyHelper({testing_support::helperProgram("x11_foreign_owner"), GetParam()});
    ASSERT_TRUE(owner) << owner.failure();
    const auto started = Clock::now();
    EXPECT_EQ(board().data(pasteboard_type::html), std::nullopt);
    EXPECT_TRUE(board().items().empty());
    EXPECT_EQ(board().string(pasteboard_type::plainText), std::nullopt);
    // A guard against hanging, far above the limits: each read may wait a few reply timeouts.
    EXPECT_LT(Clock::now() - started, 10s);

    PasteboardItem ours;
    ours.setString(pasteboard_type::html, "<p>ours</p>");
    ASSERT_TRUE(board().clearAndWrite({ours}, ClipboardHistory::record));
    EXPECT_EQ(board().items(), std::vector{ours});
}

INSTANTIATE_TEST_SUITE_P(Owners, X11BadOwner,
                         testing::Values("silent", "wrong-targets", "wrong-property", "huge-claim", "incr-stall",
                                         "incr-vanish", "incr-endless"),
                         [](const auto& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST_F(X11Test, AReadStopsAtTheTransferLimit) {
    // The limit is this desktop's default; a second desktop with a small limit reads the same owner.
    ClipboardLimits small;
    small.maxTransferBytes = 1u << 20;
    auto limited = X11Desktop::connect({{}, small});
    ASSERT_TRUE(limited);
    PasteboardItem item;
    item.setString(pasteboard_type::html, std::string(2u << 20, 'h'));
    item.setString(pasteboard_type::plainText, "small");
    ASSERT_TRUE(board().clearAndWrite({item}, ClipboardHistory::record));
    EXPECT_EQ(limited->pasteboard().data(pasteboard_type::html), std::nullopt);
    EXPECT_EQ(limited->pasteboard().string(pasteboard_type::plainText), "small");
    ASSERT_EQ(limited->pasteboard().items().size(), 1u);
    EXPECT_EQ(limited->pasteboard().items()[0].types(), std::vector<std::string>{std::string(pasteboard_type::plainText)})
        << "the oversized target is left out, the rest kept";
    EXPECT_EQ(board().data(pasteboard_type::html)->size(), 2u << 20);
}

}  // namespace
}  // namespace pb::x11::test
