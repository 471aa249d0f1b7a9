// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "content/FileRead.h"
#include "content/RtfDocument.h"
#include "tests/content/ContentFiles.h"
#include "tests/content/RtfReader.h"

namespace pb {
namespace {

// Checks the pieces an RTF document is put together from: escaped text, and the frame of control
// words that goes before and after a picture's raw bytes. Expected strings pin the exact output,
// and readBody then wraps a piece in the document's start and end and parses it with
// test::readRtf, to show that it also reads back as meant. The picture tests go from sizes taken
// out of the PNG header, through scaling and unusable headers, to the largest picture one frame
// can hold.
std::span<const std::uint8_t> span(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A document holding just `body`, read back.
test::RtfContent readBody(const std::string& body) {
    return test::readRtf(std::string(rtf::documentStart) + body + std::string(rtf::documentEnd));
}

// `readBack` differs from `text` where escaping normalises: "\r\n" and "\r" come back as "\n", and
// control characters are gone.
struct EscapeCase {
    const char* name;
    std::string text;
    std::string escaped;
    std::string readBack;
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class RtfEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(RtfEscapeTest, WritesSevenBitRtfThatReadsBack) {
    const auto& c = GetParam();
    const auto escaped = rtf::escape(c.text);
    EXPECT_EQ(escaped, c.escaped);
    const auto read = readBody(escaped);
    EXPECT_TRUE(read.wellFormed);
    EXPECT_TRUE(read.asciiOutsidePictures);
    EXPECT_EQ(read.text, c.readBack);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfEscapeTest,
    testing::Values(
        EscapeCase{"Plain", "Segunda nota", "Segunda nota", "Segunda nota"},
        EscapeCase{"Specials", "a\\b{c}", "a\\\\b\\{c\\}", "a\\b{c}"},
        EscapeCase{"Accent", "Café", "Caf\\u233?", "Café"},
        EscapeCase{"AboveSigned16Bit", "\uFF01", "\\u-255?", "\uFF01"},
        EscapeCase{"OutsideTheBmp", "😀", "\\u-10179?\\u-8704?", "😀"},
        EscapeCase{"DigitAfterEscape", "é1", "\\u233?1", "é1"},
        EscapeCase{"LineBreaks", "a\nb\r\nc\rd", "a\\par b\\par c\\par d", "a\nb\nc\nd"},
        EscapeCase{"UnicodeBreaks", "a\u2028b\u2029c", "a\\line b\\par c", "a\u2028b\nc"},
        EscapeCase{"SpacesKept", "  word  ", "  word  ", "  word  "},
        EscapeCase{"SpaceAfterBreak", "a\n b", "a\\par  b", "a\n b"},
        EscapeCase{"Tab", "a\tb", "a\\tab b", "a\tb"},
        EscapeCase{"ControlsDropped", std::string("a\0b\x01\x7F" "c", 6), "abc", "abc"},
        EscapeCase{"UndecodableBytes", "a\xFF\xC3", "a\\u-3?\\u-3?", "a\uFFFD\uFFFD"},
        EscapeCase{"NextLineKeptAsCharacter", "\u0085", "\\u133?", "\u0085"}),
    [](const testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

TEST(RtfPictureTest, SizesAPngFromItsHeaderAndNamesIt) {
    const auto png = test::pngBytes(320, 200);
    const auto frame = rtf::pictureFrame(span(png), "img{1}.png");
    ASSERT_TRUE(frame);
    // The goal sizes are in twips, 15 to a pixel: 320 × 15 = 4800 and 200 × 15 = 3000.
    EXPECT_NE(frame->before.find("\\picw320\\pich200\\picwgoal4800\\pichgoal3000\\pngblip\\bin" + std::to_string(png.size()) + ' '),
              std::string::npos);
    // Exactly one space ends the \bin control word and the picture's bytes follow at once.
    // Anything more after it would be counted as picture data.
    EXPECT_TRUE(frame->before.ends_with("\\bin" + std::to_string(png.size()) + ' '));
    EXPECT_NE(frame->before.find("{\\sp{\\sn wzName}{\\sv img\\{1\\}.png}}"), std::string::npos);
    EXPECT_NE(frame->before.find("{\\sp{\\sn wzDescription}{\\sv img\\{1\\}.png}}"), std::string::npos);

    const auto read = readBody(frame->before + png + frame->after + std::string(rtf::lineFeed));
    EXPECT_TRUE(read.wellFormed);
    ASSERT_EQ(read.pictures.size(), 1u);
    EXPECT_EQ(read.pictures[0], png);
    EXPECT_EQ(read.bookmarks, std::vector<std::string>{"img{1}.png"});
    EXPECT_EQ(read.text, "\n") << "the name is not part of the text";
}

TEST(RtfPictureTest, LargeScreenshotsAreShownWithinThePageKeepingTheirShape) {
    const auto wide = rtf::pictureFrame(span(test::pngBytes(1920, 1080)), "w.png");
    ASSERT_TRUE(wide);
    // 1920 × 15 = 28800 twips is too wide, so the width becomes 9360 and the height 1080 × 9360 /
    // 1920 = 5265.
    EXPECT_NE(wide->before.find("\\picw1920\\pich1080\\picwgoal9360\\pichgoal5265\\pngblip"), std::string::npos);
    const auto tall = rtf::pictureFrame(span(test::pngBytes(100, 2000)), "t.png");
    ASSERT_TRUE(tall);
    // Here the height is the limit: 30000 twips become 12960, and the width 100 × 12960 / 2000 =
    // 648.
    EXPECT_NE(tall->before.find("\\picw100\\pich2000\\picwgoal648\\pichgoal12960\\pngblip"), std::string::npos);
}

TEST(RtfPictureTest, BytesThatAreNoPngAreEmbeddedWithoutASize) {
    // The cut after 20 bytes falls between the header's width and height, so a width alone must
    // not count as a size.
    for (const std::string& bytes : {std::string(), std::string("not a png"), test::pngBytes(4, 4).substr(0, 20)}) {
        const auto frame = rtf::pictureFrame(span(bytes), "x.png");
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->before.find("\\picw"), std::string::npos);
        const auto read = readBody(frame->before + bytes + frame->after);
        EXPECT_TRUE(read.wellFormed);
        ASSERT_EQ(read.pictures.size(), 1u);
        EXPECT_EQ(read.pictures[0], bytes);
    }
    // A header claiming a zero width is no size either.
    auto zeroWidth = test::pngBytes(4, 4);
    // In a PNG the width is the four bytes at offset 16, after the signature and the header
    // chunk's length and type.
    zeroWidth.replace(16, 4, std::string(4, '\0'));
    EXPECT_EQ(rtf::pictureFrame(span(zeroWidth), "z.png")->before.find("\\picw"), std::string::npos);
}

TEST(RtfPictureTest, MoreBytesThanOneBinaryRunHoldsGiveNoFrame) {
    // A sparse file: mapped, but never touched.
    test::TempDir dir;
    const auto path = dir.path("huge.png");
    test::writeAll(path, "");
    // The cast comes before the addition, which would overflow in a 32-bit int.
    std::filesystem::resize_file(path, std::uintmax_t{INT32_MAX} + 1);
    const auto huge = readWholeFile(path);
    ASSERT_TRUE(std::holds_alternative<Bytes>(huge));
    const auto& bytes = std::get<Bytes>(huge);
    EXPECT_FALSE(rtf::pictureFrame(bytes.span(), "huge.png"));
    // The limit itself is still allowed: INT32_MAX bytes give a frame, one more does not.
    EXPECT_TRUE(rtf::pictureFrame(bytes.span().first(INT32_MAX), "huge.png"));
}

}  // namespace
}  // namespace pb
