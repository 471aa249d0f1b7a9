// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "platform/Pasteboard.h"

namespace pb {

// Every pasteboard backend must pass these. A test binary instantiates the suite
// with its backends: INSTANTIATE_TEST_SUITE_P(Name, PasteboardContract, testing::Values(...)).
struct PasteboardBackend {
    // Printed for the test parameter and in the skip message.
    std::string name;
    // Called once for each test. A null result means the backend is not available here, and the
    // test is skipped.
    std::function<std::unique_ptr<Pasteboard>()> make;
    // False for a clipboard that holds one item (X11's selections): a write of several
    // items keeps the first item's types and every item's file URL.
    bool keepsSeveralItems = true;
    // Reads the contents as another application pasting them would; none for
    // a backend that cannot tell whether its contents were read.
    std::function<void(Pasteboard&)> readByAnotherApplication;
};

// Lets GoogleTest show a parameter by its name instead of dumping its bytes.
inline std::ostream& operator<<(std::ostream& out, const PasteboardBackend& backend) { return out << backend.name; }

class PasteboardContract : public testing::TestWithParam<PasteboardBackend> {
protected:
    void SetUp() override {
        board = GetParam().make();
        // A skip in SetUp() keeps the test body from running, so the tests may use board without a
        // null check.
        if (!board) GTEST_SKIP() << GetParam().name << " is not available here";
    }
    std::unique_ptr<Pasteboard> board;

    // A backend may learn of a new owner's marker a moment after the write.
    bool markerBecomes(const std::optional<std::string>& marker) {
        // The steady clock is not moved by changes to the wall clock. Ten seconds is only the
        // limit for a failure: a backend that already knows the marker returns at once, without a
        // sleep.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Compares optionals, so passing nullopt waits until the board reports no marker at all.
        while (board->markerNow() != marker) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Two types in a fixed order, with a letter outside ASCII, so that lost types, changed order
    // and broken encoding all show up when items are compared.
    static PasteboardItem twoTypeItem() {
        PasteboardItem item;
        item.setString(pasteboard_type::plainText, "héllo");
        item.setString(pasteboard_type::html, "<b>héllo</b>");
        return item;
    }
};

TEST_P(PasteboardContract, EveryWriteRaisesTheChangeCount) {
    const auto before = board->changeCount();
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::record));
    const auto afterFirst = board->changeCount();
    // The contract asks only for a different count, not for a step of one, so a backend is free to
    // raise it by more.
    EXPECT_NE(afterFirst, before);
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::record));
    EXPECT_NE(board->changeCount(), afterFirst);
    // Asking for the count must not change it.
    EXPECT_EQ(board->changeCount(), board->changeCount());
}

TEST_P(PasteboardContract, ItemsComeBackWithEveryTypeInOrder) {
    PasteboardItem image;
    // The length is given because the bytes include a NUL, at which a plain literal would end:
    // four for "\x89PNG", four for the line ends and \x1a, then \0 and \1 make 10.
    image.setData(pasteboard_type::png, Bytes(std::string("\x89PNG\r\n\x1a\n\0\1", 10)));
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem(), image}, ClipboardHistory::record));
    const auto items = board->items();
    ASSERT_EQ(items.size(), GetParam().keepsSeveralItems ? 2u : 1u);
    EXPECT_EQ(items[0], twoTypeItem());
    if (GetParam().keepsSeveralItems) {
        EXPECT_EQ(items[1], image);
    }
    EXPECT_EQ(board->string(pasteboard_type::plainText), "héllo");
    // The image is in the second item, or was dropped by a one-item backend. Either way
    // board->data() must not look past the first item.
    EXPECT_EQ(board->data(pasteboard_type::png), std::nullopt) << "only the first item answers";
    EXPECT_EQ(board->string("no-such-type"), std::nullopt);
}

TEST_P(PasteboardContract, BinaryDataComesBackWhole) {
    std::string bytes(70'000, '\0');
    // 251 is prime, so the pattern runs through all values from 0 to 250 before it repeats: index
    // 35 gives 245 and index 36 gives 1. A lost or moved block shows unless its shift is a
    // multiple of 251, which no power of two is. The zeros and the values above 127 catch code
    // that treats the data as text.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    PasteboardItem image;
    image.setData(pasteboard_type::png, Bytes(bytes));
    ASSERT_TRUE(board->clearAndWrite({image}, ClipboardHistory::record));
    ASSERT_EQ(board->items(), std::vector{image});
    EXPECT_EQ(board->data(pasteboard_type::png), Bytes(bytes));
}

TEST_P(PasteboardContract, FileReferencesBecomeFileUrlItems) {
    ASSERT_TRUE(board->clearAndWrite({FileReference{"/tmp/a b.png"}, FileReference{"/tmp/c.png"}}, ClipboardHistory::record));
    const auto items = board->items();
    // Holds for one-item backends too, which is why keepsSeveralItems is not consulted: they keep
    // the URL of each file.
    ASSERT_EQ(items.size(), 2u);
    // The URL is percent-encoded, so the space in "a b.png" becomes %20.
    EXPECT_EQ(items[0].string(pasteboard_type::fileUrl), "file:///tmp/a%20b.png");
    EXPECT_EQ(items[1].string(pasteboard_type::fileUrl), "file:///tmp/c.png");
    EXPECT_EQ(board->string(pasteboard_type::fileUrl), "file:///tmp/a%20b.png");
}

TEST_P(PasteboardContract, SavedItemsWriteBackAsTheyWere) {
    PasteboardItem rich = twoTypeItem();
    rich.setData(pasteboard_type::png, Bytes(std::string("\x89PNG\0\0", 6)));
    // A type without a constant in pasteboard_type: saving and restoring must keep what other
    // applications put there.
    rich.setString("application/x-private", "opaque");
    ASSERT_TRUE(board->clearAndWrite({rich}, ClipboardHistory::record));
    const auto saved = board->items();
    // Replaces the contents in between, so that the last write cannot pass merely because the old
    // item was still there.
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::record));
    // clearAndWrite() takes objects, which may be items or file references, so the items read back
    // are converted one by one.
    std::vector<PasteboardObject> objects(saved.begin(), saved.end());
    ASSERT_TRUE(board->clearAndWrite(objects, ClipboardHistory::record));
    EXPECT_EQ(board->items(), saved);
    // Checks the first read as well; if it had lost a type, writing back and reading again could
    // still match saved.
    EXPECT_EQ(saved, std::vector{rich});
}

TEST_P(PasteboardContract, WritingNothingEmptiesIt) {
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::record));
    const auto before = board->changeCount();
    // An empty list is a valid write: it succeeds, raises the change count and leaves nothing of
    // the old item behind.
    ASSERT_TRUE(board->clearAndWrite({}, ClipboardHistory::record));
    EXPECT_NE(board->changeCount(), before);
    EXPECT_TRUE(board->items().empty());
    EXPECT_EQ(board->string(pasteboard_type::plainText), std::nullopt);
}

TEST_P(PasteboardContract, ReadsAreCountedForTheItemReadAndNoOther) {
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::skip));
    const auto first = board->changeCount();
    const auto& readByAnotherApplication = GetParam().readByAnotherApplication;
    // An empty function marks a backend that cannot tell. It must answer nullopt and not 0, since
    // 0 would claim that nobody has read the item.
    if (!readByAnotherApplication) {
        EXPECT_EQ(board->dataReadsSince(first), std::nullopt) << "a backend that cannot tell says so";
        return;
    }
    EXPECT_EQ(board->dataReadsSince(first), 0u) << "written, not read yet";
    EXPECT_EQ(board->dataReadsSince(first), 0u) << "asking is no read";
    readByAnotherApplication(*board);
    const auto once = board->dataReadsSince(first);
    ASSERT_TRUE(once.has_value());
    // Only a lower bound, as one paste may read several types and count more than once.
    EXPECT_GE(*once, 1u);
    // A browser reads once on the paste key and again for its page: each counts.
    readByAnotherApplication(*board);
    // With value_or(0) a missing answer fails here too, because *once is at least 1.
    EXPECT_GT(board->dataReadsSince(first).value_or(0), *once);

    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::skip));
    // Reads are asked for by change count, so the new item needs its own; the old one is kept to
    // check that it no longer gets an answer.
    const auto second = board->changeCount();
    EXPECT_EQ(board->dataReadsSince(second), 0u) << "the reads were of the item before";
    EXPECT_EQ(board->dataReadsSince(first), std::nullopt) << "that item is no longer the contents";
    readByAnotherApplication(*board);
    EXPECT_GE(board->dataReadsSince(second).value_or(0), 1u);
}

TEST_P(PasteboardContract, TheMarkerIsKnownForEachNewItemAndNeverAnOlderOnes) {
    PasteboardItem marked = twoTypeItem();
    marked.setString(markerType, "bundle-1");
    ASSERT_TRUE(board->clearAndWrite({marked}, ClipboardHistory::skip));
    EXPECT_TRUE(markerBecomes("bundle-1"));

    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}, ClipboardHistory::skip));
    // Asked right after the write, without waiting: a backend may not know the new state yet, but
    // it must not report the old marker in the meantime.
    EXPECT_NE(board->markerNow(), "bundle-1") << "the item before's marker, for an item without one";
    EXPECT_TRUE(markerBecomes(std::nullopt));

    marked.setString(markerType, "bundle-2");
    ASSERT_TRUE(board->clearAndWrite({marked}, ClipboardHistory::skip));
    // The same immediate check when one marker follows another: having none for a moment is
    // allowed, "bundle-1" is not.
    EXPECT_NE(board->markerNow(), "bundle-1");
    EXPECT_TRUE(markerBecomes("bundle-2"));
}

}  // namespace pb
