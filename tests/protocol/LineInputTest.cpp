// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "protocol/LineReader.h"
#include "protocol/Utf8Repair.h"
#include "tests/support/TextInput.h"

namespace pb {
namespace {

// Expected outputs come from a reference decoder that replaces maximal
// ill-formed subparts, as the Unicode standard recommends.
TEST(Utf8Repair, ReplacesMaximalSubpartsLikeTheReferenceDecoder) {
    // EF BF BD is U+FFFD in UTF-8. A cut-off but so far valid sequence such as E2 82 gives one of
    // them. ED A0 80 gives three, because A0 may not follow ED and each byte then stands alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xe2\x82", "\xef\xbf\xbd"},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf0\x9f\x98", "\xef\xbf\xbd"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xe0\x80\xaf", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"a\x80" "b", "a\xef\xbf\xbd" "b"},
        {"\xf1\x80\x80\xe1\x80\xc2\x80", "\xef\xbf\xbd\xef\xbf\xbd\xc2\x80"},
        {"\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
         "\x61\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\x62\xef\xbf\xbd\x63\xef\xbf\xbd\xef\xbf\xbd\x64"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(repairUtf8(input), expected) << testing::PrintToString(input);
}

// Takes the reader by value and drains it. Overlong lines become a marker, so tests do not depend
// on what their text holds.
std::vector<std::string> readAll(LineReader reader) {
    std::vector<std::string> lines;
    while (auto line = reader.next()) lines.push_back(line->overlong ? "<overlong>" : line->text);
    return lines;
}

TEST(LineReader, FramesLinesTheSameWhateverTheReadSizes) {
    // A CR is dropped only directly before an LF. The pair inside "three" stays, and so does the
    // one after "last", where the input ends without an LF.
    const std::string input = "one\ntwo\r\n\n\r\nthree\r\rfour\xff\nlast\r";
    const std::vector<std::string> expected = {"one", "two", "", "", "three\r\rfour\xef\xbf\xbd", "last\r"};
    // With a piece of 1, CR and LF arrive in separate reads, and the result must not change.
    for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) EXPECT_EQ(readAll(LineReader(testing_support::textInput(input, piece))), expected) << piece;
}

TEST(LineReader, EndOfInputRightAfterATerminatorAddsNoLine) {
    // The LF ends "a" and does not start an empty line after it.
    EXPECT_EQ(readAll(LineReader(testing_support::textInput("a\n", 1))), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(readAll(LineReader(testing_support::textInput("", 1))).empty());
}

TEST(LineReader, DropsOverlongLinesWholeAndGoesOn) {
    // Limit 5: exactly 5 passes, also with a CR before its LF; 6 does not.
    const std::string input = "12345\n12345\r\n123456\n123456789012345678901234567890\r\nok\n1234567";
    // The last line is overlong and has no terminator, yet it is still reported.
    const std::vector<std::string> expected = {"12345", "12345", "<overlong>", "<overlong>", "ok", "<overlong>"};
    for (std::size_t piece : {1u, 4u, 64u}) EXPECT_EQ(readAll(LineReader(testing_support::textInput(input, piece), 5)), expected) << piece;
}

// The length the log reports: as received, CR LF or LF not counted, kept or skipped alike.
TEST(LineReader, CountsEachLinesBytesAsReceived) {
    const std::string input = "12345\n12345\r\n123456\n123456789012345678901234567890\r\n\r\nab\xff\n1234567\r";
    // The limit of 5 does not cap the counts: the long line reports all 30 bytes. The line with
    // the invalid byte counts 3, though its repaired text has 5 bytes. The last counts 8, because
    // its CR has no LF after it and so belongs to the line.
    const std::vector<std::size_t> expected = {5, 5, 6, 30, 0, 3, 8};
    for (std::size_t piece : {1u, 4u, 64u}) {
        LineReader reader(testing_support::textInput(input, piece), 5);
        std::vector<std::size_t> bytes;
        while (auto line = reader.next()) bytes.push_back(line->bytes);
        EXPECT_EQ(bytes, expected) << piece;
    }
}

// "ab" and two replacements make 2 + 3 + 3 = 8 bytes, over the limit of 5. The limit therefore
// applies to the repaired text as well, and the next line is unaffected.
TEST(LineReader, RepairThatGrowsALinePastTheLimitDropsIt) {
    // Four raw bytes, but each invalid byte becomes three.
    EXPECT_EQ(readAll(LineReader(testing_support::textInput("ab\xff\xff\nabcd\n", 3), 5)), (std::vector<std::string>{"<overlong>", "abcd"}));
}

TEST(LineReader, ReadErrorsEndTheInputLikeEndOfFile) {
    int calls = 0;
    // The source returns the number of bytes it wrote: one on the first call, then a negative
    // value for a failed read.
    LineReader reader([&](char* buffer, std::size_t) -> std::ptrdiff_t {
        if (calls++ == 0) {
            buffer[0] = 'x';
            return 1;
        }
        return -1;
    });
    // The unfinished "x" read before the error is still handed out as a line, just as at the end
    // of a file.
    EXPECT_EQ(readAll(std::move(reader)), (std::vector<std::string>{"x"}));
}

}  // namespace
}  // namespace pb
