// SPDX-License-Identifier: Apache-2.0
// While a key waits for the logic, the pasteboard answers the marker from what
// it already knows of the clipboard's owner and never waits on that owner.
#include <gtest/gtest.h>

#include "platform/x11/X11Pasteboard.h"
#include "tests/support/WaitUntil.h"
#include "tests/x11/X11Fixture.h"
#include "tests/support/HelperProgram.h"
#include "tests/x11/ReadyHelper.h"

namespace pb::x11::test {
namespace {

constexpr std::string_view marker = markerType;

class X11MarkerTest : public X11Test {
protected:
    void SetUp() override {
        X11Test::SetUp();
        if (IsSkipped()) return;
        watching = dynamic_cast<X11Pasteboard*>(&board());
        ASSERT_NE(watching, nullptr);
        ASSERT_TRUE(watching->watch(std::string(marker)));
    }

    bool known() {
        return testing_support::waitUntil([&] { return watching->knowsWatchedType(); });
    }

    X11Pasteboard* watching = nullptr;
};

TEST_F(X11MarkerTest, EachNewOwnersMarkerIsKnownWithoutAskingIt) {
    auto other = X11Desktop::connect().take();  // another client's clipboard
    ASSERT_NE(other, nullptr);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::optional<std::string>>>{
             {"marked", "bundle-1"}, {"marked again", "bundle-2"}, {"unmarked", std::nullopt}}) {
        SCOPED_TRACE(name);
        PasteboardItem item;
        item.setString(pasteboard_type::plainText, "notes");
        if (value) item.setString(marker, *value);
        ASSERT_TRUE(other->pasteboard().clearAndWrite({item}, ClipboardHistory::record));
        ASSERT_TRUE(known());
        EXPECT_EQ(watching->markerNow(), value);
        EXPECT_EQ(watching->string(pasteboard_type::plainText), "notes") << "other reads still ask the owner";
    }
    // Our own write is known the same way.
    PasteboardItem ours;
    ours.setString(marker, "bundle-3");
    ASSERT_TRUE(board().clearAndWrite({ours}, ClipboardHistory::record));
    ASSERT_TRUE(known());
    EXPECT_EQ(watching->markerNow(), "bundle-3");
}

TEST_F(X11MarkerTest, AHungOwnerIsNeverWaitedOnAndDoesNotStopTheWatch) {
    auto hung = startReadyHelper({testing_support::helperProgram("x11_foreign_owner"), "silent"});
    ASSERT_TRUE(hung) << hung.failure();
    watching->changeCount();
    EXPECT_FALSE(watching->markerNow().has_value());
    // Once the owner changes again, the watch has moved on.
    auto other = X11Desktop::connect().take();
    PasteboardItem item;
    item.setString(marker, "bundle-after");
    ASSERT_TRUE(other->pasteboard().clearAndWrite({item}, ClipboardHistory::record));
    ASSERT_TRUE(known());
    EXPECT_EQ(watching->markerNow(), "bundle-after");
}

// The watch starts with the first armed key, long after the pasteboard: an owner
// the pasteboard saw come (with its time) is the one the watch finds there.
using X11LateMarkerWatchTest = X11Test;

TEST_F(X11LateMarkerWatchTest, AnOwnerThatCameBeforeTheWatchStartedIsKnown) {
    auto* pasteboard = dynamic_cast<X11Pasteboard*>(&board());
    ASSERT_NE(pasteboard, nullptr);
    auto other = X11Desktop::connect().take();
    ASSERT_NE(other, nullptr);
    PasteboardItem item;
    item.setString(marker, "bundle-early");
    ASSERT_TRUE(other->pasteboard().clearAndWrite({item}, ClipboardHistory::record));
    pasteboard->changeCount();
    ASSERT_TRUE(pasteboard->watch(std::string(marker)));
    ASSERT_TRUE(testing_support::waitUntil([&] { return pasteboard->knowsWatchedType(); }));
    EXPECT_EQ(pasteboard->markerNow(), "bundle-early");
}

}  // namespace
}  // namespace pb::x11::test
