// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pb::test {

// Just enough of an RTF reader to check what our writer produces: the text as
// UTF-8 (paragraphs as line feeds), the bytes of each picture, the bookmarks.
struct RtfContent {
    // Starts true and is only ever cleared. Reading goes on after most faults, so the other fields
    // still hold what was found; a surplus closing brace or a bin length running past the end
    // returns at once.
    bool wellFormed = true;
    // The payload of a bin word is jumped over without being looked at, so raw picture bytes do
    // not clear this.
    bool asciiOutsidePictures = true;
    std::string text;
    std::vector<std::string> pictures;
    std::vector<std::string> bookmarks;
};

namespace detail {

// Picks the length from the range of cp, puts the top bits in the lead byte and six bits in each
// byte after it. U+2028 takes the three-byte branch and becomes E2 80 A8.
inline void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace detail

// One pass over the bytes with a stack of open groups; the innermost group decides where text
// goes. Each branch has to move i forward or return, or the loop would not end.
inline RtfContent readRtf(std::string_view rtf) {
    struct Group {
        bool skip = false;
        bool picture = false;
        bool bookmark = false;
    };
    RtfContent content;
    std::vector<Group> groups;
    // A first surrogate half waits here for the next u word. Zero means none is waiting, which no
    // real half can be, as they start at 0xD800.
    std::uint32_t highSurrogate = 0;
    // The bookmark test comes first, so a name is collected even in a group that \* has marked as
    // skipped. Text outside any group is dropped and makes the input malformed.
    auto out = [&](std::string_view piece) {
        if (groups.empty()) {
            content.wellFormed = false;
            return;
        }
        if (groups.back().bookmark)
            content.bookmarks.back() += piece;
        else if (!groups.back().skip && !groups.back().picture)
            content.text += piece;
    };
    std::size_t i = 0;
    while (i < rtf.size()) {
        const char c = rtf[i];
        if (static_cast<unsigned char>(c) >= 0x80) content.asciiOutsidePictures = false;
        if (c == '{') {
            // A nested group inherits skip and picture, so text deep inside a font table or
            // picture stays out of the result. A bookmark name covers its own group alone.
            groups.push_back(groups.empty() ? Group{} : Group{groups.back().skip, groups.back().picture, false});
            ++i;
        } else if (c == '}') {
            if (groups.empty()) return content.wellFormed = false, content;
            groups.pop_back();
            ++i;
        } else if (c == '\r' || c == '\n') {
            ++i;
        } else if (c != '\\') {
            out(rtf.substr(i, 1));
            ++i;
        } else if (i + 1 >= rtf.size()) {
            content.wellFormed = false;
            ++i;
        } else if (rtf[i + 1] == '\\' || rtf[i + 1] == '{' || rtf[i + 1] == '}') {
            out(rtf.substr(i + 1, 1));
            i += 2;
        } else if (rtf[i + 1] == '*') {
            if (!groups.empty()) groups.back().skip = true;
            i += 2;
        } else if (std::isalpha(static_cast<unsigned char>(rtf[i + 1]))) {
            std::size_t j = i + 1;
            while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j]))) ++j;
            const std::string word(rtf.substr(i + 1, j - i - 1));
            const std::size_t numberStart = j;
            if (j < rtf.size() && rtf[j] == '-') ++j;
            while (j < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[j]))) ++j;
            const std::string number(rtf.substr(numberStart, j - numberStart));
            const long value = number.empty() || number == "-" ? 0 : std::stol(number);
            // A single space ends the control word and belongs to it; a second one would be text.
            if (j < rtf.size() && rtf[j] == ' ') ++j;
            // Must come before the check for open groups, since its continue would otherwise read
            // the same word again.
            i = j;
            if (groups.empty()) {
                content.wellFormed = false;
                continue;
            }
            if (word == "bin") {
                const auto size = static_cast<std::size_t>(value);
                // Binary data may hold braces and backslashes, so it is taken by its length and
                // not parsed.
                if (i + size > rtf.size()) return content.wellFormed = false, content;
                if (groups.back().picture) content.pictures.back() += rtf.substr(i, size);
                i += size;
            } else if (word == "u") {
                // The number is a signed 16-bit value: -10179 becomes 55357, which is 0xD83D.
                const auto unit = static_cast<std::uint32_t>(value < 0 ? value + 0x10000 : value);
                if (unit >= 0xD800 && unit < 0xDC00) {
                    highSurrogate = unit;
                } else {
                    std::string piece;
                    // A waiting 0xD83D followed by 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    detail::appendUtf8(piece, highSurrogate != 0 && unit >= 0xDC00 && unit < 0xE000
                                                  ? 0x10000 + ((highSurrogate - 0xD800) << 10) + (unit - 0xDC00)
                                                  : unit);
                    highSurrogate = 0;
                    out(piece);
                }
                if (i < rtf.size()) ++i;  // the one fallback character
            } else if (word == "par") {
                out("\n");
            } else if (word == "line") {
                // A line break inside a paragraph stays distinct from the line feed that par
                // gives.
                out("\u2028");
            } else if (word == "tab") {
                out("\t");
            } else if (word == "pict") {
                groups.back().picture = true;
                // Opened at once, so a picture without bin data still shows up as an empty entry.
                content.pictures.emplace_back();
            } else if (word == "fonttbl") {
                groups.back().skip = true;
            } else if (word == "bkmkstart") {
                groups.back().bookmark = true;
                content.bookmarks.emplace_back();
            }
        } else {
            content.wellFormed = false;  // a control symbol we never write
            i += 2;
        }
    }
    if (!groups.empty()) content.wellFormed = false;
    return content;
}

}  // namespace pb::test
