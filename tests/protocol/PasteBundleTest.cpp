// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "protocol/PasteBundle.h"
#include "tests/support/TempFiles.h"

namespace pb {
namespace {

// Checks which rule a PasteBundle breaks, using real files in a temporary directory. The fixture
// members build on one another in declaration order: the directory first, then a file with the
// eight-byte PNG signature that serves as the good path. The tests change one bundle at a time and
// compare either the code given by problemOf or the plain valid() answer, with the count and
// length limits tried on both sides.
class PasteBundleValidity : public testing::Test {
protected:
    testing_support::TempFiles files;
    const std::filesystem::path& dir = files.dir();
    std::string shot = files.write("shot.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest");
};

// Turns the optional problem into text, so a table row can expect "usable" just as it expects a
// code.
std::string problemOf(const PasteBundle& bundle) {
    const auto problem = bundle.problem();
    return problem ? std::string(problemCode(*problem)) : "usable";
}

// Each rule names itself, and the first broken one wins.
TEST_F(PasteBundleValidity, NamesTheFirstRuleABundleBreaks) {
    const std::string missing = (dir / "missing.png").string();
    const std::string text = files.write("notes.png", "just text, named like a screenshot");
    // Only the first four of the eight signature bytes, so a check that stops at "PNG" would
    // wrongly accept it.
    const std::string shortFile = files.write("short.png", "\x89PNG");
    const std::string jpeg = files.write("photo.png", "\xFF\xD8\xFF\xE0 JFIF");
    const std::string empty = files.write("empty.png", "");
    std::filesystem::create_directory(dir / "folder.png");
    // The signature is complete, which leaves the missing permission as the only thing wrong with
    // this file.
    const std::string unreadable = files.write("locked.png", "\x89PNG\r\n\x1a\n");
    std::filesystem::permissions(unreadable, std::filesystem::perms::none);
    const bool root = ::geteuid() == 0;  // root reads a file without permissions

    // Rows that break several rules pin the order of the checks. An empty id wins over missing
    // files and long notes, and 501 relative paths report the count, not the paths. Files are
    // judged one after another: {missing, text} gives file-missing, {text, missing} gives not-png.
    const std::vector<std::pair<PasteBundle, std::string>> cases = {
        {{"id", {shot}, ""}, "usable"},
        {{"id", {shot, shot}, "notes"}, "usable"},
        {{"", {shot}, "notes"}, "empty-id"},
        {{"", {}, std::string(2'100'001, 'a')}, "empty-id"},
        {{"id", {}, "notes"}, "no-files"},
        {{"id", std::vector<std::string>(501, "relative.png"), ""}, "too-many-files"},
        {{"id", {"relative.png"}, std::string(2'100'001, 'a')}, "notes-too-long"},
        {{"id", {"relative/shot.png"}, ""}, "file-not-absolute"},
        {{"id", {""}, ""}, "file-not-absolute"},
        {{"id", {shot, "shot.png"}, ""}, "file-not-absolute"},
        {{"id", {shot.substr(0, shot.size() - 4) + ".PNG"}, ""}, "not-png"},
        {{"id", {"/tmp/a.jpg"}, ""}, "not-png"},
        {{"id", {text}, ""}, "not-png"},
        {{"id", {shortFile}, ""}, "not-png"},
        {{"id", {jpeg}, ""}, "not-png"},
        {{"id", {empty}, ""}, "not-png"},
        {{"id", {(dir / "folder.png").string()}, ""}, "not-png"},
        {{"id", {dir.string() + "/"}, ""}, "not-png"},
        {{"id", {missing}, ""}, "file-missing"},
        {{"id", {shot, missing}, ""}, "file-missing"},
        {{"id", {missing, text}, ""}, "file-missing"},
        {{"id", {text, missing}, ""}, "not-png"},
        {{"id", {shot + "/under-a-file.png"}, ""}, "file-missing"},
        {{"id", {shot + std::string(1, '\0') + ".png"}, ""}, "file-missing"},
        {{"id", {unreadable}, ""}, root ? "usable" : "file-unreadable"},
    };
    for (const auto& [bundle, expected] : cases) {
        // Cut to 200 characters because one row lists 501 paths.
        EXPECT_EQ(problemOf(bundle), expected) << testing::PrintToString(bundle.files).substr(0, 200);
        EXPECT_EQ(bundle.valid(), expected == "usable");
    }
}

TEST_F(PasteBundleValidity, CountsFilesUpTo500) {
    // The same path 500 times: duplicates count towards the limit.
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
    // Four UTF-8 bytes but two UTF-16 units each, so 1,050,001 of them make 2,100,002 units.
    for (int i = 0; i < 1'050'001; ++i) astral += "\xF0\x9F\x98\x80";
    bundle.text = astral;
    EXPECT_FALSE(bundle.valid());
    // Four bytes are exactly one character, which brings the notes to 2,100,000 units, the longest
    // allowed.
    bundle.text.resize(bundle.text.size() - 4);
    EXPECT_TRUE(bundle.valid());
    // One unit each for the first two characters and a surrogate pair for the third: 1 + 1 + 2.
    EXPECT_EQ(utf16Length("é€😀"), 4u);
}

}  // namespace
}  // namespace pb
