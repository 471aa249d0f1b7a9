// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "content/PasteStage.h"
#include "content/PngPreview.h"
#include "platform/MemoryPasteboard.h"
#include "platform/PasteboardItem.h"
#include "tests/content/ContentFiles.h"

namespace pb {

// Checks how a bundle of screenshots and notes becomes an ordered list of paste stages, and what
// each stage puts on a pasteboard. The plan table compares the full result of stages() for paths
// whose files it never creates. The later tests call contents(), which for images reads the files
// at that moment and gives nullopt when one cannot be read, while file references are passed on
// unopened. The printer here visits a stage's variant so that a failed comparison shows its kind
// and payload.
void PrintTo(const PasteStage& stage, std::ostream* os) {
    const auto list = [os](const std::vector<std::string>& paths) {
        for (const auto& p : paths) *os << " \"" << p << '"';
    };
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            // list returns void and cannot be chained with <<, so comma operators, which run left
            // to right, hold the three writes in one statement. Paths /a and /b print as files(
            // "/a" "/b").
            if constexpr (std::is_same_v<S, PasteStage::Files>) *os << "files(", list(s.paths), *os << ")";
            if constexpr (std::is_same_v<S, PasteStage::Image>) *os << "image(\"" << s.path << "\")";
            if constexpr (std::is_same_v<S, PasteStage::CombinedImages>) *os << "combinedImages(", list(s.paths), *os << ")";
            if constexpr (std::is_same_v<S, PasteStage::Notes>) *os << "notes(\"" << s.text << "\")";
        },
        stage.alternative());
}

namespace {

using test::TempDir;

// The accented letter and the line break make a change of encoding or line ends show up in the
// comparisons.
const std::string sampleText = "Café\nSegunda nota";
const std::vector<std::string> one = {"/tmp/img1.png"};
const std::vector<std::string> two = {"/tmp/img1.png", "/tmp/img2.png"};
const std::vector<std::string> three = {"/tmp/img1.png", "/tmp/img2.png", "/tmp/img3.png"};

// One row of the plan table: the inputs of stages() and the complete list it must return, in paste
// order.
struct PlanCase {
    const char* name;
    std::vector<std::string> files;
    std::string text;
    Assistant assistant;
    bool usingFileReferences;
    std::vector<PasteStage> expected;
};

void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class StagePlanTest : public testing::TestWithParam<PlanCase> {};

TEST_P(StagePlanTest, FollowsThePlanTable) {
    const auto& c = GetParam();
    // Comparing whole vectors makes a surplus, absent or misplaced stage fail the row, not just a
    // wrong payload.
    EXPECT_EQ(stages(PasteBundle{"sample", c.files, c.text}, c.assistant, c.usingFileReferences), c.expected);
}

using S = PasteStage;

// Notes come last where there are any, and blank text adds no stage. Two files with notes
// therefore give three stages for Claude, but two for Gemini or by file reference.
INSTANTIATE_TEST_SUITE_P(
    Rows, StagePlanTest,
    testing::Values(
        // File references: the assistant is not consulted.
        PlanCase{"ReferencesChatGPT", two, sampleText, Assistant::chatGPT, true, {S::files(two), S::notes(sampleText)}},
        PlanCase{"ReferencesGeminiUncommented", two, " \n", Assistant::gemini, true, {S::files(two)}},
        PlanCase{"ReferencesClaudeOneFile", one, "", Assistant::claude, true, {S::files(one)}},
        PlanCase{"ReferencesUncommentedCodex", two, " \n", Assistant::chatGPT, true, {S::files(two)}},
        // One image per file, in bundle order.
        PlanCase{"ImagesClaude", two, sampleText, Assistant::claude, false,
                 {S::image(two[0]), S::image(two[1]), S::notes(sampleText)}},
        PlanCase{"ImagesChatGPT", two, sampleText, Assistant::chatGPT, false,
                 {S::image(two[0]), S::image(two[1]), S::notes(sampleText)}},
        PlanCase{"ImagesClaudeThreeUncommented", three, "\t", Assistant::claude, false,
                 {S::image(three[0]), S::image(three[1]), S::image(three[2])}},
        PlanCase{"ImagesGeminiOneFile", one, sampleText, Assistant::gemini, false, {S::image(one[0]), S::notes(sampleText)}},
        // Gemini takes two or more screenshots as one image.
        PlanCase{"CombinedGeminiTwo", two, sampleText, Assistant::gemini, false,
                 {S::combinedImages(two), S::notes(sampleText)}},
        PlanCase{"CombinedGeminiThreeUncommented", three, "", Assistant::gemini, false, {S::combinedImages(three)}},
        // The notes go through untrimmed.
        PlanCase{"NotesKeepTheirSpaces", one, "  word  ", Assistant::chatGPT, false, {S::image(one[0]), S::notes("  word  ")}},
        PlanCase{"NoFilesNoImages", {}, "x", Assistant::claude, false, {S::notes("x")}}),
    [](const testing::TestParamInfo<PlanCase>& info) { return info.param.name; });

// Files and combinedImages both hold a list of paths, image and notes both a single string, so
// equality has to look at the alternative as well as the payload.
TEST(PasteStageTest, AlternativesAreDistinctValuesEvenWithEqualPayloads) {
    EXPECT_NE(S::files(one), S::combinedImages(one));
    EXPECT_NE(S::image("a"), S::notes("a"));
    EXPECT_NE(S::files(two), S::files({two[1], two[0]}));
    EXPECT_EQ(S::notes(sampleText), S::notes(sampleText));
    // The index is the position of the type in the variant, so reordering the alternatives breaks
    // these four checks.
    EXPECT_EQ(S::files(one).alternative().index(), 0u);
    EXPECT_EQ(S::image("a").alternative().index(), 1u);
    EXPECT_EQ(S::combinedImages(one).alternative().index(), 2u);
    EXPECT_EQ(S::notes("a").alternative().index(), 3u);
}

// Every item of a stage carries exactly one type, and never the marker.
void expectSingleTypedItems(const std::vector<PasteboardObject>& objects) {
    for (const auto& object : objects) {
        // File references are passed over, since only a PasteboardItem has representations to
        // count.
        if (const auto* item = std::get_if<PasteboardItem>(&object)) {
            EXPECT_EQ(item->representations().size(), 1u);
            EXPECT_FALSE(item->data(markerType));
        }
    }
}

// Returns a reference into the argument, which must outlive its use. GoogleTest's ASSERT macros
// need a void function, so a mismatch is recorded with ADD_FAILURE and an empty static item is
// returned to let the caller go on.
const PasteboardItem& onlyItem(const std::optional<std::vector<PasteboardObject>>& contents) {
    static const PasteboardItem none;
    if (!contents || contents->size() != 1 || !std::holds_alternative<PasteboardItem>(contents->front())) {
        ADD_FAILURE() << "expected exactly one item";
        return none;
    }
    return std::get<PasteboardItem>(contents->front());
}

TEST(PasteStageContentsTest, NotesRoundTripThroughAPasteboardAsTextOnly) {
    const auto plan = stages(PasteBundle{"sample", two, sampleText}, Assistant::claude, false);
    ASSERT_EQ(plan.size(), 3u);
    // Claude gets one stage for each of the two images, which puts the notes at index 2.
    const auto contents = plan[2].contents();
    ASSERT_TRUE(contents);
    expectSingleTypedItems(*contents);
    MemoryPasteboard board;
    ASSERT_TRUE(board.clearAndWrite(*contents, ClipboardHistory::record));
    EXPECT_EQ(board.string(pasteboard_type::plainText), sampleText);
    EXPECT_FALSE(board.data(pasteboard_type::png));
    EXPECT_EQ(onlyItem(contents).types(), std::vector<std::string>{std::string(pasteboard_type::plainText)});
}

TEST(PasteStageContentsTest, FilesAreReferencesThatNeedNotExist) {
    const std::vector<std::string> paths = {"/nonexistent/a b.png", "/tmp/img2.png"};
    const auto contents = S::files(paths).contents();
    ASSERT_TRUE(contents);
    EXPECT_EQ(*contents, (std::vector<PasteboardObject>{FileReference{paths[0]}, FileReference{paths[1]}}));
    // An optional holding an empty vector equals this value, whereas nullopt would not.
    EXPECT_EQ(S::files({}).contents(), std::vector<PasteboardObject>{}) << "an empty list, not nothing";
}

TEST(PasteStageContentsTest, ImageBytesGoUnchangedEvenWhenTheyAreNoPng) {
    TempDir dir;
    const auto png = test::pngBytes(64, 48);
    // A whole PNG, one cut in half, the start of a GIF and no bytes at all: each must arrive as
    // read, so the stage may not decode or reject anything.
    const std::string cases[] = {png, png.substr(0, png.size() / 2), std::string("GIF89a\0\0", 8), std::string()};
    for (const auto& bytes : cases) {
        test::writeAll(dir.path("shot.png"), bytes);
        const auto contents = S::image(dir.path("shot.png")).contents();
        ASSERT_TRUE(contents);
        expectSingleTypedItems(*contents);
        EXPECT_EQ(onlyItem(contents).data(pasteboard_type::png), Bytes(bytes));
    }
}

TEST(PasteStageContentsTest, ContentsRereadTheFileEachTime) {
    TempDir dir;
    const auto path = dir.path("shot.png");
    test::writeAll(path, "first");
    const auto stage = S::image(path);
    const auto first = stage.contents();
    test::writeAll(dir.path("next.png"), "second version");
    // The rename points the path at another file and leaves the first file's data untouched, so
    // contents taken earlier can still give the old bytes even if they are mapped.
    std::filesystem::rename(dir.path("next.png"), path);
    // The temporary contents live until the end of the full expression, long enough for the
    // reference that onlyItem returns.
    EXPECT_EQ(onlyItem(stage.contents()).data(pasteboard_type::png), Bytes(std::string("second version")));
    EXPECT_EQ(onlyItem(first).data(pasteboard_type::png), Bytes(std::string("first"))) << "earlier contents keep their bytes";
}

TEST(PasteStageContentsTest, ContentsSurviveTheFileBeingCutShortInPlace) {
    // The host may rewrite a screenshot while its stage is still on the clipboard.
    TempDir dir;
    const auto path = dir.path("shot.png");
    test::writeAll(path, std::string(1 << 20, 'p'));
    const auto contents = S::image(path).contents();
    // Shrinks the same file rather than replacing it. Touching a mapped page beyond the new end
    // would raise SIGBUS, so the stage's bytes must not depend on the file's present length.
    std::filesystem::resize_file(path, 0);
    const auto bytes = onlyItem(contents).data(pasteboard_type::png);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 1u << 20);
    // Reads the last byte because the size alone would look right even if the data behind it were
    // gone.
    EXPECT_EQ(bytes->data()[bytes->size() - 1], 'p');
}

TEST(PasteStageContentsTest, FilesDeletedAfterPlanningFailImagesButNotReferences) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.path("img1.png"), dir.path("img2.png")};
    for (const auto& p : paths) test::writeAll(p, test::pngBytes(40, 30));
    // All three plans are made while both files exist, so the removal falls between planning and
    // contents().
    const auto references = stages(PasteBundle{"b", paths, ""}, Assistant::chatGPT, true);
    const auto images = stages(PasteBundle{"b", paths, ""}, Assistant::claude, false);
    const auto combined = stages(PasteBundle{"b", paths, ""}, Assistant::gemini, false);
    std::filesystem::remove(paths[1]);

    ASSERT_EQ(images.size(), 2u);
    EXPECT_TRUE(images[0].contents());
    // Image stages stand alone: the first still delivers while the second has nothing. The
    // combined stage below needs both files and so fails as a whole.
    EXPECT_EQ(images[1].contents(), std::nullopt);
    ASSERT_EQ(combined.size(), 1u);
    EXPECT_EQ(combined[0].contents(), std::nullopt);
    ASSERT_EQ(references.size(), 1u);
    EXPECT_EQ(references[0].contents(),
              (std::vector<PasteboardObject>{FileReference{paths[0]}, FileReference{paths[1]}}));
}

TEST(PasteStageContentsTest, CombinedImagesFailWholeWhenAnyFileIsUnreadable) {
    TempDir dir;
    std::vector<std::string> paths;
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        paths.push_back(dir.path(name));
        test::writeAll(paths.back(), test::pngBytes(50, 20));
    }
    // Puts the hole first, in the middle and last, with the other files intact, so neither a good
    // start nor a good end may yield a partial image.
    for (std::size_t missing = 0; missing < paths.size(); ++missing) {
        auto withHole = paths;
        withHole[missing] = dir.path("missing.png");
        EXPECT_EQ(S::combinedImages(withHole).contents(), std::nullopt) << "missing file " << missing;
    }
    auto withDirectory = paths;
    std::filesystem::create_directory(dir.path("dir.png"));
    // A directory can be found but not read as a file, which is a different failure from a path
    // that does not exist.
    withDirectory[1] = dir.path("dir.png");
    EXPECT_EQ(S::combinedImages(withDirectory).contents(), std::nullopt);
}

TEST(PasteStageContentsTest, CombinedImagesCarryWhatImageCombiningGives) {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<Bytes> bytes;
    for (const char* name : {"a.png", "b.png"}) {
        paths.push_back(dir.path(name));
        const auto png = test::pngBytes(60, 30);
        test::writeAll(paths.back(), png);
        bytes.emplace_back(png);
    }
    const auto contents = S::combinedImages(paths).contents();
    ASSERT_TRUE(contents);
    expectSingleTypedItems(*contents);
    const auto png = onlyItem(contents).data(pasteboard_type::png);
    ASSERT_TRUE(png);
    EXPECT_EQ(test::decodedSize(png->view()), (test::DecodedSize{60, 30 + 8 + 30})) << "stacked, 8 pixels apart";
    // Feeding the same bytes to pngPreview in the same order ties the stage's result to that
    // function, not only to the right size.
    EXPECT_EQ(png, pngPreview(bytes));
}

TEST(PasteStageContentsTest, CombinedImagesAreOnePngOfTheStackedScreenshots) {
    TempDir dir;
    const std::vector<std::string> paths = {dir.path("a.png"), dir.path("b.png")};
    test::writeAll(paths[0], test::pngBytes(3000, 2000));
    test::writeAll(paths[1], test::pngBytes(1200, 800));
    const auto contents = S::combinedImages(paths).contents();
    ASSERT_TRUE(contents);
    const auto png = onlyItem(contents).data(pasteboard_type::png);
    ASSERT_TRUE(png);
    // The numbers fit a first screenshot brought from 3000 to 1600 wide, 1066 high with the
    // fraction dropped, then the gap of 8 and the second at its own height: 1066 + 8 + 800 = 1874.
    EXPECT_EQ(test::decodedSize(png->view()), (test::DecodedSize{1600, 1874}));
}

}  // namespace
}  // namespace pb
