// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "protocol/Command.h"

namespace pb {
namespace {

// Feeds JSON text to decodeCommand and decodeBundle and compares the outcome with exact values or
// with no result at all. A syntax error, a missing required key or a wrong type in a known key
// loses the whole command, while unknown keys are passed over. Numbers too large for 64 bits get
// tests of their own, since they must be harmless in an unknown key and refused in a known one.
// The tests share nothing but this constant text and can run in any order.
const char* const bundleJson = R"({"id":"b1","files":["/a.png","/b.png"],"text":"Café"})";

// The entries go from text that is no object, through broken syntax, to known keys with a wrong
// type or case. The bundle entries all carry a valid type, so the bad bundle alone must sink the
// command. The last entry has a byte that is not UTF-8.
TEST(CommandDecoding, DropsEverythingThatIsNotAStrictCommandObject) {
    const std::vector<std::string> undecodable = {
        "",
        "[]",
        "null",
        "\"arm\"",
        "42",
        "{",
        R"({"type":"quit"} trailing)",
        R"({"type":"quit","junk":[1,2,}})",
        R"({})",
        R"({"type":1})",
        R"({"type":null})",
        R"({"Type":"quit"})",
        R"({"type":"paste","requestId":7})",
        R"({"type":"paste","requestId":true})",
        R"({"type":"quit","bundle":[]})",
        R"({"type":"quit","bundle":{"id":"b","files":["/a.png"]}})",
        R"({"type":"quit","bundle":{"id":"b","files":"/a.png","text":""}})",
        R"({"type":"quit","bundle":{"id":"b","files":[3],"text":""}})",
        R"({"type":"quit","bundle":{"id":"b","files":[null],"text":""}})",
        R"({"type":"quit","bundle":{"id":null,"files":[],"text":""}})",
        R"({"type":"quit","bundle":{"id":"b","files":[],"text":5}})",
        "{\"type\":\"qu\xff\"}",
    };
    // The line is printed on failure, as the loop would not otherwise tell which entry was
    // accepted.
    for (const auto& line : undecodable) EXPECT_EQ(decodeCommand(line), std::nullopt) << line;
}

TEST(CommandDecoding, KeepsValuesExactlyAndIgnoresUnknownKeys) {
    // The request id holds one é as raw UTF-8 and one as a JSON escape, and both must come out as
    // the same character. Unknown keys stand at the top level and inside the bundle.
    const std::string line = std::string(R"({"type":"paste","extra":{"deep":[1]},"requestId":"réq \u00e9 1","bundle":)") +
                             R"({"id":"b1","files":["/a.png","/b.png"],"text":"  Café\n","more":1}})";
    auto command = decodeCommand(line);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type, "paste");
    EXPECT_EQ(command->requestId, "réq é 1");
    ASSERT_TRUE(command->bundle);
    EXPECT_EQ(command->bundle->id, "b1");
    EXPECT_EQ(command->bundle->files, (std::vector<std::string>{"/a.png", "/b.png"}));
    // The leading spaces and the final newline survive: text is not trimmed.
    EXPECT_EQ(command->bundle->text, "  Café\n");
}

TEST(CommandDecoding, NumbersBeyond64BitsInUnlistedKeysCostNothing) {
    // The first is 2^64, one more than an unsigned 64-bit integer holds, and the second is one
    // below the signed minimum. The others are beyond the range of a double.
    const std::string huge[] = {"18446744073709551616", "-9223372036854775809", "1e400", "-1E+400",
                                "123456789012345678901234567890.5e999"};
    for (const auto& n : huge) {
        // The number stands in three places: a top-level key, an array in the bundle, and an
        // object inside that array.
        const std::string line = R"({"type":"paste","sentAt":)" + n + R"(,"requestId":"r","bundle":)" +
                                 R"({"id":"b1","files":["/a.png"],"text":"","x":[)" + n + R"(,{"y":)" + n + "}]}}";
        auto command = decodeCommand(line);
        ASSERT_TRUE(command) << line;
        EXPECT_EQ(command->requestId, "r");
        EXPECT_EQ(command->bundle, (PasteBundle{"b1", {"/a.png"}, ""}));
        // Here the number comes before the known keys, so they must still be read after it.
        EXPECT_EQ(decodeBundle(R"({"n":)" + n + R"(,"id":"b1","files":[],"text":""})"), (PasteBundle{"b1", {}, ""})) << n;
    }
}

TEST(CommandDecoding, StaysStrictBesideANumberBeyond64Bits) {
    // The first three put the number, or another wrong type's place, in a known key. The rest pair
    // a tolerated 1e400 with a syntax error after it, such as 01 or a trailing comma, so leniency
    // about size must not loosen the grammar.
    const std::vector<std::string> undecodable = {
        R"({"type":1e400})",
        R"({"type":"paste","requestId":18446744073709551616})",
        R"({"type":"quit","bundle":{"id":1e400,"files":[],"text":""}})",
        R"({"type":"quit","x":1e400,"y":01})",
        R"({"type":"quit","x":1e400,"y":-})",
        R"({"type":"quit","x":1e400,"y":1.})",
        R"({"type":"quit","x":1e400,"y":.5})",
        R"({"type":"quit","x":1e400,"y":1e})",
        R"({"type":"quit","x":1e400 "y":1})",
        R"({"type":"quit","x":1e400,})",
        R"({"type":"quit","x":1e400} 1)",
    };
    for (const auto& line : undecodable) EXPECT_EQ(decodeCommand(line), std::nullopt) << line;
    // Strings that hold numbers, quotes and escapes come through untouched.
    auto command = decodeCommand(R"({"type":"1e400","x":1e400,"requestId":"\"18446744073709551616\\","y":"\\"})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->type, "1e400");
    // The escaped quote and backslash are decoded and the digits stay text. A scan for big numbers
    // that lost track of where strings end would damage this value.
    EXPECT_EQ(command->requestId, R"("18446744073709551616\)");
}

// Null is accepted only where the key may be missing: a null type or a null bundle id is refused
// in the first test.
TEST(CommandDecoding, NullMeansAbsentForOptionalKeys) {
    auto command = decodeCommand(R"({"type":"paste","requestId":null,"bundle":null})");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->requestId, std::nullopt);
    EXPECT_EQ(command->bundle, std::nullopt);
    // An empty type is still a string, so it decodes. Only a missing type or one that is not a
    // string is refused.
    auto empty = decodeCommand(R"({"type":""})");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->type, "");
}

TEST(CommandDecoding, ABareBundleFollowsTheSameRules) {
    auto bundle = decodeBundle(bundleJson);
    ASSERT_TRUE(bundle);
    EXPECT_EQ(*bundle, (PasteBundle{"b1", {"/a.png", "/b.png"}, "Café"}));
    EXPECT_EQ(decodeBundle(R"({"id":"b1","files":[],"text":""})"), (PasteBundle{"b1", {}, ""}));
    // An empty file list is fine, but a missing text is not, even though the text may be empty.
    EXPECT_EQ(decodeBundle(R"({"id":"b1","files":["/a.png"]})"), std::nullopt);
    EXPECT_EQ(decodeBundle(R"([{"id":"b1","files":[],"text":""}])"), std::nullopt);
}

TEST(CommandDecoding, ALineWithoutSpareCapacityStillDecodes) {
    std::string line = R"({"type":"arm"})";
    // Asks the string to give up its unused capacity, so decoding cannot count on spare room after
    // the text.
    line.shrink_to_fit();
    EXPECT_TRUE(decodeCommand(line));
}

}  // namespace
}  // namespace pb
