// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "content/Base64.h"
#include "content/GeneratedDocument.h"

namespace pb {
namespace {

// Checks that a document put together from text, raw and Base64 pieces reads the same in parts as
// in one go. The first test grows the document and a plain string in step and compares their
// ranges; the second wraps a document in Bytes and reads its tail before its whole. The span
// helper views a string without copying, so the string must outlive the view.
std::span<const std::uint8_t> span(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Every piece of the document, at every offset and length, is that piece of
// the document written out in one go.
TEST(GeneratedDocument, EveryRangeIsThatPartOfTheWholeDocument) {
    // Eleven bytes, NUL included, make 16 Base64 characters, the last one padding.
    const std::string picture("\x89PNG\r\n\x1a\n\0\xff\x01", 11);
    const std::string other = "ab";
    GeneratedDocument document;
    std::string whole;
    document.appendText("<p>");
    whole += "<p>";
    document.appendBase64(Bytes(picture));
    whole += base64(span(picture));
    document.appendText("");  // empty pieces take no room
    document.appendBase64(Bytes(std::string()));
    document.appendBytes(Bytes(picture));
    whole += picture;
    document.appendBase64(Bytes(other));
    whole += base64(span(other));
    document.appendBytes(Bytes(other));
    whole += other;
    document.appendText("</p>");
    whole += "</p>";

    ASSERT_EQ(document.size(), whole.size());
    for (std::size_t from = 0; from <= whole.size(); ++from)
        for (std::size_t to = from; to <= whole.size(); ++to) {
            std::string part(to - from, '?');
            document.copy(from, {reinterpret_cast<std::uint8_t*>(part.data()), part.size()});
            ASSERT_EQ(part, whole.substr(from, to - from)) << "[" << from << ", " << to << ")";
        }
}

TEST(GeneratedDocument, AsBytesItIsMadeWholeOnlyWhenReadWhole) {
    auto document = std::make_shared<GeneratedDocument>();
    document->appendText("data:");
    document->appendBase64(Bytes(std::string("foob")));
    const Bytes bytes = Bytes::generated(document);
    EXPECT_TRUE(bytes.isGenerated());
    // Five characters of text and two Base64 groups of four; offset 9 is where the second group
    // starts.
    EXPECT_EQ(bytes.size(), 13u);
    std::string tail(4, '?');
    bytes.copyTo(9, {reinterpret_cast<std::uint8_t*>(tail.data()), tail.size()});
    EXPECT_EQ(tail, "Yg==");
    // Copied before view() is first called, so the pointers match only if both share one result.
    const Bytes copy = bytes;
    EXPECT_EQ(bytes.view(), "data:Zm9vYg==");
    EXPECT_EQ(copy.data(), bytes.data()) << "copies share the whole once it is made";
}

}  // namespace
}  // namespace pb
