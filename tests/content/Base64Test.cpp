// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

#include "content/Base64.h"

namespace pb {
namespace {

// Views the text as bytes without copying, so the text must outlive the span.
std::span<const std::uint8_t> span(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Expected values come from OpenSSL. EVP_EncodeBlock also writes a terminating zero that its
// result does not count, hence the extra byte and the resize. For 4 bytes the buffer is 4 * 2 + 1
// = 9 and 8 characters remain.
std::string reference(std::span<const std::uint8_t> bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

std::vector<std::uint8_t> randomBytes(std::size_t length, std::mt19937& random) {
    std::vector<std::uint8_t> bytes(length);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

TEST(Base64Test, KnownVectors) {
    EXPECT_EQ(base64(span("")), "");
    EXPECT_EQ(base64(span("f")), "Zg==");
    EXPECT_EQ(base64(span("fo")), "Zm8=");
    EXPECT_EQ(base64(span("foo")), "Zm9v");
    EXPECT_EQ(base64(span("foobar")), "Zm9vYmFy");
    // The bits of FB FF BF split into 62, 63, 62, 63, which covers the two characters that are
    // neither letters nor digits.
    EXPECT_EQ(base64(span("\xFB\xFF\xBF")), "+/+/");
}

TEST(Base64Test, MatchesOpenSslForEveryLengthAndByte) {
    // A fixed seed gives the same bytes on each run, so a failing length can be repeated.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 300; ++length) {
        const auto bytes = randomBytes(length, random);
        const auto ours = base64(bytes);
        EXPECT_EQ(ours, reference(bytes)) << "length " << length;
        EXPECT_EQ(ours.size(), base64Length(length));
    }
    // Random data might miss a value, so this input holds each byte value once.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64(all), reference(all));
}

TEST(Base64Test, EverySliceIsThatPartOfTheWholeEncoding) {
    std::mt19937 random(11);
    for (std::size_t length = 0; length < 40; ++length) {
        const auto bytes = randomBytes(length, random);
        const auto whole = reference(bytes);
        // Both bounds include the end, so empty slices are tried at every position, as are slices
        // that start or stop inside a group of four.
        for (std::size_t from = 0; from <= whole.size(); ++from)
            for (std::size_t to = from; to <= whole.size(); ++to) {
                // The slice's size tells base64Slice how much to write. '?' is not a Base64
                // character, so a position left unwritten shows up.
                std::string slice(to - from, '?');
                base64Slice(bytes, from, slice);
                ASSERT_EQ(slice, whole.substr(from, to - from)) << "length " << length << ", [" << from << ", " << to << ")";
            }
    }
}

TEST(Base64Test, AppendsAfterExistingText) {
    std::string out = "data:";
    // The five characters already there are not a multiple of four, so encoding must start at the
    // old end of the text and not at a group boundary.
    appendBase64(out, span("foob"));
    EXPECT_EQ(out, "data:Zm9vYg==");
}

}  // namespace
}  // namespace pb
