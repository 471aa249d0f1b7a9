// SPDX-License-Identifier: Apache-2.0
#include <memory>

#include "platform/MemoryPasteboard.h"
#include "tests/platform/PasteboardContract.h"

namespace pb {
namespace {

INSTANTIATE_TEST_SUITE_P(Memory, PasteboardContract,
                         testing::Values(PasteboardBackend{
                             "Memory", [] { return std::make_unique<MemoryPasteboard>(); }, true}));

TEST(MemoryPasteboard, ARefusedWriteLeavesItClearedAndCounted) {
    MemoryPasteboard board;
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, "héllo");
    ASSERT_TRUE(board.clearAndWrite({item}, ClipboardHistory::record));
    const auto before = board.changeCount();
    board.setRefusesWrites(true);
    EXPECT_FALSE(board.clearAndWrite({item}, ClipboardHistory::record));
    EXPECT_TRUE(board.items().empty());
    EXPECT_NE(board.changeCount(), before);
}

}  // namespace
}  // namespace pb
