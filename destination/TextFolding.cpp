// SPDX-License-Identifier: Apache-2.0
#include "destination/TextFolding.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pb {
namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;
constexpr utf8proc_int32_t capitalIWithDotAbove = 0x130;
constexpr utf8proc_int32_t combiningDotAbove = 0x307;

void append(std::string& out, utf8proc_int32_t cp) {
    utf8proc_uint8_t buffer[4];
    const auto size = utf8proc_encode_char(cp, buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(size));
}

// Calls `each` with every code point; undecodable bytes come as U+FFFD, one per byte.
template <typename F>
void forEachCodePoint(std::string_view text, F&& each) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    const auto length = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_ssize_t offset = 0;
    while (offset < length) {
        if (bytes[offset] < 0x80) {
            each(static_cast<utf8proc_int32_t>(bytes[offset]));
            ++offset;
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto used = utf8proc_iterate(bytes + offset, length - offset, &cp);
        if (used <= 0) {
            each(replacementCharacter);
            ++offset;
        } else {
            each(cp);
            offset += used;
        }
    }
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](utf8proc_int32_t cp) { append(out, cp); });
    return out;
}

}  // namespace

std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](utf8proc_int32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp));
        } else if (cp == capitalIWithDotAbove) {
            // The one unconditional lower-case mapping to more than one code point;
            // a simple mapping would make a plain "i" of it. Final-sigma context only
            // changes Greek letters, which no token holds.
            append(out, 'i');
            append(out, combiningDotAbove);
        } else {
            append(out, utf8proc_tolower(cp));
        }
    });
    return out;
}

std::string foldedForMatching(std::string_view text) {
    // Most labels are plain ASCII, for which folding is lower-casing.
    if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lowercased(text);
    const std::string valid = validUtf8(text);
    utf8proc_uint8_t* mapped = nullptr;
    const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                                   static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
                                   static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD));
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
    // Only allocation can fail on valid input; lower-casing alone still finds every refusal token.
    if (size < 0 || !mapped) return lowercased(valid);
    return lowercased(std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(size)));
}

}  // namespace pb
