// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/MemoryPasteboard.h"
#include "platform/headless/HeadlessPlatform.h"
#include "tests/platform/PasteboardContract.h"

namespace pb {
namespace {

// Runs the pasteboard contract against the in-memory backend, then tests behaviour that the
// contract leaves open. The cast in the reading hook holds because the board it receives was made
// by the function beside it. The separate tests cover refused writes, reads made through the board
// itself, and the headless pasteboard's answer about reads.
INSTANTIATE_TEST_SUITE_P(Memory, PasteboardContract,
                         testing::Values(PasteboardBackend{
                             "Memory", [] { return std::make_unique<MemoryPasteboard>(); }, true,
                             [](Pasteboard& board) { static_cast<MemoryPasteboard&>(board).readByAnotherApplication(); }}));

TEST(MemoryPasteboard, ARefusedWriteLeavesItClearedAndCounted) {
    MemoryPasteboard board;
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, "héllo");
    ASSERT_TRUE(board.clearAndWrite({item}, ClipboardHistory::record));
    const auto before = board.changeCount();
    board.setRefusesWrites(true);
    // A refused write reports failure but has already dropped the old contents, so the count must
    // change for anyone watching it.
    EXPECT_FALSE(board.clearAndWrite({item}, ClipboardHistory::record));
    EXPECT_TRUE(board.items().empty());
    EXPECT_NE(board.changeCount(), before);
}

TEST(MemoryPasteboard, OurOwnReadsAreNoReadByAnotherApplication) {
    MemoryPasteboard board;
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, "héllo");
    ASSERT_TRUE(board.clearAndWrite({item}, ClipboardHistory::skip));
    // The results are thrown away on purpose; only the effect on the read count matters.
    board.items();
    board.string(pasteboard_type::plainText);
    board.data(pasteboard_type::plainText);
    EXPECT_EQ(board.dataReadsSince(board.changeCount()), 0u);
}

TEST(HeadlessPasteboard, CannotTellWhetherAnythingWasRead) {
    headless::HeadlessPasteboard board;
    EXPECT_EQ(board.dataReadsSince(board.changeCount()), std::nullopt);
}

}  // namespace
}  // namespace pb
