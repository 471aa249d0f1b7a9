#include <gtest/gtest.h>

#include <memory>

#include "platform/MemoryPasteboard.h"

namespace pb {
namespace {

// Every pasteboard backend must pass these; a backend adds itself to the list below.
class PasteboardContract : public testing::TestWithParam<std::function<std::unique_ptr<Pasteboard>()>> {
protected:
    std::unique_ptr<Pasteboard> board = GetParam()();
};

PasteboardItem twoTypeItem() {
    PasteboardItem item;
    item.setString(pasteboard_type::plainText, "héllo");
    item.setString(pasteboard_type::html, "<b>héllo</b>");
    return item;
}

TEST_P(PasteboardContract, EveryWriteRaisesTheChangeCount) {
    const auto before = board->changeCount();
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}));
    const auto afterFirst = board->changeCount();
    EXPECT_NE(afterFirst, before);
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}));
    EXPECT_NE(board->changeCount(), afterFirst);
    EXPECT_EQ(board->changeCount(), board->changeCount());
}

TEST_P(PasteboardContract, ItemsComeBackWithEveryTypeInOrder) {
    PasteboardItem image;
    image.setData(pasteboard_type::png, Bytes(std::string("\x89PNG\r\n\x1a\n\0\1", 10)));
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem(), image}));
    const auto items = board->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], twoTypeItem());
    EXPECT_EQ(items[1], image);
    EXPECT_EQ(board->string(pasteboard_type::plainText), "héllo");
    EXPECT_EQ(board->data(pasteboard_type::png), std::nullopt) << "only the first item answers";
    EXPECT_EQ(board->string("no-such-type"), std::nullopt);
}

TEST_P(PasteboardContract, FileReferencesBecomeFileUrlItems) {
    ASSERT_TRUE(board->clearAndWrite({FileReference{"/tmp/a b.png"}, FileReference{"/tmp/c.png"}}));
    const auto items = board->items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].string(pasteboard_type::fileUrl), "file:///tmp/a%20b.png");
    EXPECT_EQ(items[1].string(pasteboard_type::fileUrl), "file:///tmp/c.png");
}

TEST_P(PasteboardContract, WritingNothingEmptiesIt) {
    ASSERT_TRUE(board->clearAndWrite({twoTypeItem()}));
    ASSERT_TRUE(board->clearAndWrite({}));
    EXPECT_TRUE(board->items().empty());
    EXPECT_EQ(board->string(pasteboard_type::plainText), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Memory, PasteboardContract,
                         testing::Values([]() -> std::unique_ptr<Pasteboard> { return std::make_unique<MemoryPasteboard>(); }));

TEST(MemoryPasteboard, ARefusedWriteLeavesItClearedAndCounted) {
    MemoryPasteboard board;
    ASSERT_TRUE(board.clearAndWrite({twoTypeItem()}));
    const auto before = board.changeCount();
    board.setRefusesWrites(true);
    EXPECT_FALSE(board.clearAndWrite({twoTypeItem()}));
    EXPECT_TRUE(board.items().empty());
    EXPECT_NE(board.changeCount(), before);
}

}  // namespace
}  // namespace pb
