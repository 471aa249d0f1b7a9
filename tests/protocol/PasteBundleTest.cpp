#include <gtest/gtest.h>

#include "protocol/PasteBundle.h"
#include "tests/support/TempFiles.h"

namespace pb {
namespace {

class PasteBundleValidity : public testing::Test {
protected:
    testing_support::TempFiles files;
    const std::filesystem::path& dir = files.dir();
    std::string shot = files.write("shot.png", "png");
};

TEST_F(PasteBundleValidity, FailsOnEachRuleInTurn) {
    const std::vector<std::pair<PasteBundle, bool>> cases = {
        {{"id", {shot}, ""}, true},
        {{"", {shot}, "notes"}, false},
        {{"id", {}, "notes"}, false},
        {{"id", {shot.substr(0, shot.size() - 4) + ".PNG"}, ""}, false},
        {{"id", {"relative/shot.png"}, ""}, false},
        {{"id", {(dir / "missing.png").string()}, ""}, false},
        {{"id", {shot, (dir / "missing.png").string()}, ""}, false},
        {{"id", {shot + std::string(1, '\0') + ".png"}, ""}, false},
        {{"id", {dir.string() + "/"}, ""}, false},
    };
    for (const auto& [bundle, valid] : cases) EXPECT_EQ(bundle.valid(), valid) << testing::PrintToString(bundle.files);
}

TEST_F(PasteBundleValidity, CountsFilesUpTo500) {
    PasteBundle bundle{"id", std::vector<std::string>(500, shot), ""};
    EXPECT_TRUE(bundle.valid());
    bundle.files.push_back(shot);
    EXPECT_FALSE(bundle.valid());
}

TEST_F(PasteBundleValidity, MeasuresNotesInUtf16Units) {
    PasteBundle bundle{"id", {shot}, std::string(2'100'000, 'a')};
    EXPECT_TRUE(bundle.valid());
    bundle.text.push_back('a');
    EXPECT_FALSE(bundle.valid());

    // 1,050,001 characters outside the BMP: fewer characters than the limit, more units.
    std::string astral;
    for (int i = 0; i < 1'050'001; ++i) astral += "\xF0\x9F\x98\x80";
    bundle.text = astral;
    EXPECT_FALSE(bundle.valid());
    bundle.text.resize(bundle.text.size() - 4);
    EXPECT_TRUE(bundle.valid());
    EXPECT_EQ(utf16Length("é€😀"), 4u);
}

}  // namespace
}  // namespace pb
