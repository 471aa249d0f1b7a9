// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cerrno>
#include <string>
#include <vector>

#include "content/PngPreview.h"
#include "content/RichClipboardItem.h"
#include "platform/PasteboardItem.h"
#include "tests/content/ContentFiles.h"
#include "tests/content/RtfReader.h"

namespace pb {
namespace {

using test::TempDir;

// Writes screenshots to a temporary directory, turns them and the notes into a clipboard item with
// richClipboardItem, and compares the forms it offers with results reached another way. The HTML
// is rebuilt here from plain string steps and OpenSSL's base64, the RTF is parsed back by
// test::readRtf, and the PNG is compared with pngPreview or with the file's own bytes. The
// fixture's bundle writes the files and made unwraps the result, except where a read error is
// expected and the variant is examined directly.
std::string referenceBase64(std::string_view bytes) {
    // Four characters for each three bytes begun, plus the NUL that EVP_EncodeBlock writes at the
    // end: 10 bytes need 4 × 4 + 1 = 17.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    // The returned length leaves out the NUL, so this cuts it off.
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The search resumes behind the inserted text, so replacing "&" with "&amp;" does not find its own
// ampersand again. `from` must not be empty, as it would match at every position and the loop
// would not end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The HTML document as it is defined, built the slow, obvious way.
std::string expectedHtml(const std::vector<std::string>& files, const std::string& notes, bool withNotes) {
    std::string html = "<html><body>";
    for (std::size_t i = 0; i < files.size(); ++i)
        html += "<p><img alt=\"Screenshot " + std::to_string(i + 1) + "\" src=\"data:image/png;base64," +
                referenceBase64(files[i]) + "\"></p>";
    if (withNotes) {
        // The ampersand has to go first. Done last, it would also escape the one in "&lt;" and
        // turn "<" into "&amp;lt;".
        const auto escaped = replaceAll(replaceAll(replaceAll(notes, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
        html += "<pre style=\"white-space: pre-wrap\">" + escaped + "</pre>";
    }
    return html + "</body></html>";
}

class RichClipboardItemTest : public testing::Test {
protected:
    // Writes each file's bytes under its name and returns the bundle.
    PasteBundle bundle(const std::vector<std::pair<std::string, std::string>>& files, std::string text) {
        // The id given here is what the tests expect back under markerType.
        PasteBundle b{"bundle-7f3a", {}, std::move(text)};
        for (const auto& [name, bytes] : files) {
            b.files.push_back(dir.path(name));
            test::writeAll(b.files.back(), bytes);
        }
        return b;
    }

    // Unwraps a result that should be an item. ADD_FAILURE is used because the fatal assertions
    // cannot stand in a function that returns a value; the test is marked as failed and goes on
    // with an empty item.
    static PasteboardItem made(const std::variant<PasteboardItem, ReadError>& result) {
        if (const auto* error = std::get_if<ReadError>(&result)) {
            ADD_FAILURE() << "unexpected " << error->message();
            return {};
        }
        return std::get<PasteboardItem>(result);
    }

    // Runs pngPreview on the same bytes, so a comparison with this shows that the item carries the
    // preview's result, not that the preview looks right. The decoded sizes are checked separately
    // for that reason.
    static std::optional<Bytes> expectedPng(const std::vector<std::string>& files) {
        std::vector<Bytes> bytes;
        for (const auto& f : files) bytes.emplace_back(f);
        return pngPreview(bytes);
    }

    // GoogleTest makes a new fixture for each test, so tests can reuse names such as img1.png
    // without meeting each other's files.
    TempDir dir;
};

TEST_F(RichClipboardItemTest, CarriesScreenshotsAndNotesInEveryForm) {
    const std::vector<std::string> pngs = {test::pngBytes(120, 80, 10), test::pngBytes(90, 60, 250)};
    const std::string notes = "Café\nSegunda nota";
    const auto b = bundle({{"img1.png", pngs[0]}, {"img2.png", pngs[1]}}, notes);
    const auto item = made(richClipboardItem(b));

    // Compared as a list, so the order in which the forms are offered counts, with the marker
    // last.
    std::vector<std::string> types = {"rich-text", "html", "plain-text"};
    types.emplace_back("png");
    types.emplace_back(markerType);
    EXPECT_EQ(item.types(), types);

    EXPECT_EQ(item.string(pasteboard_type::html), expectedHtml(pngs, notes, true));
    // Made as they are read, not held whole: together they are over twice the screenshots.
    EXPECT_TRUE(item.data(pasteboard_type::html)->isGenerated());
    EXPECT_TRUE(item.data(pasteboard_type::richText)->isGenerated());
    EXPECT_EQ(item.string(pasteboard_type::plainText), notes);
    EXPECT_EQ(item.string(markerType), "bundle-7f3a");
    const auto png = item.data(pasteboard_type::png);
    ASSERT_TRUE(png);
    // Both images are narrower than the 1600 pixel limit and stay unscaled: the canvas is as wide
    // as the wider one, and a gap of 8 rows lies between them.
    EXPECT_EQ(test::decodedSize(png->view()), (test::DecodedSize{120, 80 + 8 + 60})) << "both, stacked";
    EXPECT_EQ(png, expectedPng(pngs));

    const auto rtf = test::readRtf(item.string(pasteboard_type::richText).value_or(""));
    EXPECT_TRUE(rtf.wellFormed);
    EXPECT_TRUE(rtf.asciiOutsidePictures);
    EXPECT_EQ(rtf.pictures, pngs);
    EXPECT_EQ(rtf.bookmarks, (std::vector<std::string>{"img1.png", "img2.png"}));
    EXPECT_EQ(rtf.text, "\n\n" + notes) << "picture, line feed, picture, line feed, notes";
    const auto raw = item.string(pasteboard_type::richText).value_or("");
    // Looks in the raw RTF for the names as values of picture properties, which is a separate
    // place from the bookmarks checked above.
    EXPECT_NE(raw.find("{\\sv img1.png}"), std::string::npos);
    EXPECT_NE(raw.find("{\\sv img2.png}"), std::string::npos);
}

// The notes mix bare special characters with an entity already typed out, which must come through
// as literal text. Quotes stay as they are, since the notes are element content and not an
// attribute value.
TEST_F(RichClipboardItemTest, HtmlEscapesEachCharacterOnce) {
    const std::string notes = "if a < b && c > d then \"x\" 'y'\n<b>&lt;</b>";
    const auto b = bundle({{"img1.png", test::pngBytes(8, 8)}}, notes);
    const auto item = made(richClipboardItem(b));
    const auto html = item.string(pasteboard_type::html).value_or("");
    EXPECT_NE(html.find("<pre style=\"white-space: pre-wrap\">if a &lt; b &amp;&amp; c &gt; d then \"x\" 'y'\n"
                        "&lt;b&gt;&amp;lt;&lt;/b&gt;</pre></body></html>"),
              std::string::npos)
        << html.substr(html.find("<pre"));
    // An entity made for "<" or ">" is not escaped again: the input's own "&lt;" is the only "&amp;lt;".
    EXPECT_EQ(html.find("&amp;lt;"), html.rfind("&amp;lt;"));
    // The notes contain no "&gt;" of their own, so this text could only come from escaping a ">"
    // twice.
    EXPECT_EQ(html.find("&amp;gt;"), std::string::npos);
    EXPECT_EQ(item.string(pasteboard_type::plainText), notes);
    EXPECT_EQ(test::readRtf(item.string(pasteboard_type::richText).value_or("")).text, "\n" + notes);
}

// Eleven files reach a number of two digits and tell list order from name order: sorted by name,
// shot10.png would come before shot2.png. The contents need not be PNG for the HTML, which embeds
// the bytes as they are.
TEST_F(RichClipboardItemTest, AltTextsCountFromOneInFileOrder) {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> bytes;
    for (int i = 0; i < 11; ++i) {
        bytes.push_back("bytes of file " + std::to_string(i));
        files.emplace_back("shot" + std::to_string(i) + ".png", bytes.back());
    }
    const auto item = made(richClipboardItem(bundle(files, "")));
    const auto html = item.string(pasteboard_type::html).value_or("");
    EXPECT_EQ(html, expectedHtml(bytes, "", false));
    // The quote after the number keeps "Screenshot 1" from matching "Screenshot 10" or "Screenshot
    // 11".
    EXPECT_NE(html.find("alt=\"Screenshot 1\" src=\"data:image/png;base64," + referenceBase64(bytes[0])), std::string::npos);
    EXPECT_NE(html.find("alt=\"Screenshot 11\" src=\"data:image/png;base64," + referenceBase64(bytes[10])), std::string::npos);
    EXPECT_EQ(html.find("Screenshot 0"), std::string::npos);
    EXPECT_EQ(html.find("Screenshot 12"), std::string::npos);
}

// A single file is passed on as it is, without being decoded and encoded again.
TEST_F(RichClipboardItemTest, OneScreenshotIsThePngByteForByte) {
    const auto png = test::pngBytes(33, 17);
    const auto item = made(richClipboardItem(bundle({{"img1.png", png}}, "nota")));
    EXPECT_EQ(item.data(pasteboard_type::png), Bytes(png));
}

// U+2028 is there so that trimming ASCII whitespace alone would not pass. The plain-text form and
// the <pre> element are both absent, and the RTF text is just the line feed after the picture.
TEST_F(RichClipboardItemTest, WhitespaceNotesGiveNoTextAnywhere) {
    const auto png = test::pngBytes(10, 10);
    const auto item = made(richClipboardItem(bundle({{"img1.png", png}}, " \n\t\u2028")));
    EXPECT_EQ(item.types(), (std::vector<std::string>{"rich-text", "html", "png", std::string(markerType)}));
    EXPECT_EQ(item.string(pasteboard_type::html), expectedHtml({png}, "", false));
    EXPECT_EQ(test::readRtf(item.string(pasteboard_type::richText).value_or("")).text, "\n");
}

TEST_F(RichClipboardItemTest, AnUnreadableFileGivesItsErrorAndNoItem) {
    const auto b = bundle({{"img1.png", "1"}, {"img2.png", "2"}, {"img3.png", "3"}}, "nota");
    std::filesystem::remove(b.files[1]);
    const auto result = richClipboardItem(b);
    ASSERT_TRUE(std::holds_alternative<ReadError>(result));
    // The error holds the path as the bundle gave it and the errno value of the failed read.
    EXPECT_EQ(std::get<ReadError>(result), (ReadError{b.files[1], ENOENT}));
    EXPECT_NE(std::get<ReadError>(result).message().find("img2.png"), std::string::npos);

    // The first failure wins.
    std::filesystem::remove(b.files[2]);
    std::filesystem::remove(b.files[0]);
    // All three files are gone by now. The error names files[0], the first in the list, although
    // it was removed last.
    EXPECT_EQ(std::get<ReadError>(richClipboardItem(b)), (ReadError{b.files[0], ENOENT}));
}

TEST_F(RichClipboardItemTest, BrokenImagesStillMakeAnItem) {
    const auto png = test::pngBytes(16, 16);
    // Thirty bytes hold the PNG signature and the header's fields but break off inside the
    // header's checksum. With plain text, an empty file and a good image, the list covers several
    // ways for decoding to fail beside one that works.
    const std::vector<std::string> bytes = {png.substr(0, 30), "not an image", std::string(), png};
    const auto b = bundle({{"cut.png", bytes[0]}, {"text.png", bytes[1]}, {"empty.png", bytes[2]}, {"good.png", bytes[3]}},
                          "nota");
    const auto item = made(richClipboardItem(b));
    EXPECT_EQ(item.string(pasteboard_type::html), expectedHtml(bytes, "nota", true));
    EXPECT_EQ(item.data(pasteboard_type::png), expectedPng(bytes));
    const auto rtf = test::readRtf(item.string(pasteboard_type::richText).value_or(""));
    EXPECT_TRUE(rtf.wellFormed);
    // Even the empty file keeps its place as a picture, so the pictures still match the files one
    // to one.
    EXPECT_EQ(rtf.pictures, bytes);
    EXPECT_EQ(item.string(markerType), "bundle-7f3a");
}

// The bookmark holds no directory, though the bundle has the full path. Braces would open and
// close RTF groups and é is not ASCII, so the name survives only if it is escaped.
TEST_F(RichClipboardItemTest, NamesAreTheLastPathComponentEscaped) {
    const auto item = made(richClipboardItem(bundle({{"captura {é}.png", "x"}}, "")));
    EXPECT_EQ(test::readRtf(item.string(pasteboard_type::richText).value_or("")).bookmarks,
              std::vector<std::string>{"captura {é}.png"});
}

TEST_F(RichClipboardItemTest, TheItemDoesNotDependOnTheFilesAfterwards) {
    const auto png = test::pngBytes(20, 20);
    const auto b = bundle({{"img1.png", png}}, "nota");
    const auto item = made(richClipboardItem(b));
    // Truncating a file still mapped would make reading it fault.
    test::writeAll(b.files[0], "");
    EXPECT_EQ(item.data(pasteboard_type::png), Bytes(png));
    // The rich text is generated on reading, which happens here after the file was emptied, so the
    // item must hold the bytes itself.
    EXPECT_EQ(test::readRtf(item.string(pasteboard_type::richText).value_or("")).pictures, std::vector<std::string>{png});
}

TEST_F(RichClipboardItemTest, SeveralScreenshotsGiveTheCombinedPng) {
    const auto b = bundle({{"a.png", test::pngBytes(800, 600)}, {"b.png", test::pngBytes(1920, 1080)}}, "");
    const auto png = made(richClipboardItem(b)).data(pasteboard_type::png);
    ASSERT_TRUE(png);
    // The second image shrinks by 1600/1920 to 1600 × 900 and the first keeps its size, so the
    // height is 600 + 8 + 900 = 1508.
    EXPECT_EQ(test::decodedSize(png->view()), (test::DecodedSize{1600, 1508}));
}

}  // namespace
}  // namespace pb
