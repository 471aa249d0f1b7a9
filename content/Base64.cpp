// SPDX-License-Identifier: Apache-2.0
#include "content/Base64.h"

#include <algorithm>
#include <cstring>

namespace pb {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes `count` bytes (a multiple of three, or the last one to three) to `to`.
void encode(const std::uint8_t* bytes, std::size_t count, char* to) {
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        *to++ = alphabet[(group >> 18) & 63];
        *to++ = alphabet[(group >> 12) & 63];
        *to++ = alphabet[(group >> 6) & 63];
        *to++ = alphabet[group & 63];
    }
    const std::size_t rest = count - i;
    if (rest == 0) return;
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[i + 1]} << 8;
    *to++ = alphabet[(group >> 18) & 63];
    *to++ = alphabet[(group >> 12) & 63];
    *to++ = rest == 2 ? alphabet[(group >> 6) & 63] : '=';
    *to++ = '=';
}

}  // namespace

std::size_t base64Length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64Length(bytes.size()));
    encode(bytes.data(), bytes.size(), out.data() + start);
}

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string out;
    appendBase64(out, bytes);
    return out;
}

void base64Slice(std::span<const std::uint8_t> bytes, std::size_t offset, std::span<char> out) {
    // Whole groups of four are encoded in place; a group cut by either end of
    // the range goes through a small buffer.
    std::size_t group = offset / 4;
    std::size_t written = 0;
    while (written < out.size()) {
        const std::size_t skip = written == 0 ? offset % 4 : 0;
        const std::size_t from = group * 3;
        const std::size_t wholeGroups = (out.size() - written) / 4;
        if (skip == 0 && wholeGroups > 0) {
            const std::size_t count = std::min(wholeGroups * 3, bytes.size() - from);
            encode(bytes.data() + from, count, out.data() + written);
            const std::size_t groups = (count + 2) / 3;
            written += groups * 4;
            group += groups;
            continue;
        }
        char four[4];
        encode(bytes.data() + from, std::min<std::size_t>(3, bytes.size() - from), four);
        const std::size_t take = std::min(4 - skip, out.size() - written);
        std::memcpy(out.data() + written, four + skip, take);
        written += take;
        ++group;
    }
}

}  // namespace pb
