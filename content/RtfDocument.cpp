// SPDX-License-Identifier: Apache-2.0
#include "content/RtfDocument.h"

#include <utf8proc.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace pb::rtf {
namespace {

// Shown at 96 dpi, shrunk to fit the text area of a letter page with one-inch margins.
constexpr std::uint64_t twipsPerPixel = 15;
// A letter page less its margins is 6.5 by 9 inches, at 1440 twips an inch.
constexpr std::uint64_t maxWidthTwips = 9360;
constexpr std::uint64_t maxHeightTwips = 12960;

struct PixelSize {
    std::uint32_t width;
    std::uint32_t height;
};

// Reads four bytes unchecked; the caller makes sure they exist.
std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The size PNG stores in its header chunk, which must come first. No decoding.
std::optional<PixelSize> pngPixelSize(std::span<const std::uint8_t> png) {
    // Signature, chunk length and chunk type fill 16 bytes, so width sits at offset 16, height at
    // 20, and 24 bytes are needed.
    static constexpr std::uint8_t start[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    if (png.size() < 24 || std::memcmp(png.data(), start, sizeof start) != 0) return std::nullopt;
    const PixelSize size{bigEndian32(png.data() + 16), bigEndian32(png.data() + 20)};
    if (size.width == 0 || size.height == 0 || size.width > INT32_MAX || size.height > INT32_MAX) return std::nullopt;
    return size;
}

void appendUtf16Unit(std::string& out, std::uint32_t unit) {
    // RTF numbers are signed 16-bit.
    const long value = unit > 0x7FFF ? static_cast<long>(unit) - 0x10000 : static_cast<long>(unit);
    out += "\\u";
    out += std::to_string(value);
    out += '?';
}

}  // namespace

std::string escape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    const auto length = static_cast<utf8proc_ssize_t>(utf8.size());
    utf8proc_ssize_t i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '{': out += "\\{"; break;
                case '}': out += "\\}"; break;
                // The space ends the control word and is swallowed by the reader, so following
                // text cannot run into it.
                case '\t': out += "\\tab "; break;
                case '\r':
                    // `i` is already past the CR here, so a CR LF pair yields one paragraph break,
                    // not two.
                    if (i < length && bytes[i] == '\n') ++i;
                    [[fallthrough]];
                case '\n': out += "\\par "; break;
                default:
                    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
            }
            continue;
        }
        utf8proc_int32_t cp = 0;
        const auto used = utf8proc_iterate(bytes + i, length - i, &cp);
        if (used <= 0) {
            // Skipping a single byte keeps the loop moving and lets decoding resume at the next
            // valid sequence.
            cp = 0xFFFD;
            i += 1;
        } else {
            i += used;
        }
        if (cp == 0x2028) {
            out += "\\line ";
        } else if (cp == 0x2029) {
            out += "\\par ";
        } else if (cp > 0xFFFF) {
            // U+1F600 gives v = 0xF600, hence the units 0xD83D and 0xDE00, written as -10179 and
            // -8704.
            const auto v = static_cast<std::uint32_t>(cp) - 0x10000;
            appendUtf16Unit(out, 0xD800 + (v >> 10));
            appendUtf16Unit(out, 0xDC00 + (v & 0x3FF));
        } else {
            appendUtf16Unit(out, static_cast<std::uint32_t>(cp));
        }
    }
    return out;
}

std::optional<PictureFrame> pictureFrame(std::span<const std::uint8_t> png, std::string_view name) {
    if (png.size() > INT32_MAX) return std::nullopt;
    const auto escapedName = escape(name);
    std::string out = "{\\*\\bkmkstart " + escapedName + "}";
    out += "{\\pict{\\*\\picprop{\\sp{\\sn wzName}{\\sv ";
    out += escapedName;
    out += "}}{\\sp{\\sn wzDescription}{\\sv ";
    out += escapedName;
    out += "}}}";
    // Without a readable size the picture is still embedded, just with no dimensions stated.
    if (const auto size = pngPixelSize(png)) {
        std::uint64_t widthTwips = size->width * twipsPerPixel;
        std::uint64_t heightTwips = size->height * twipsPerPixel;
        // 1920x1080 pixels are 28800x16200 twips, which become 9360x5265.
        if (widthTwips > maxWidthTwips) {
            heightTwips = std::max<std::uint64_t>(1, heightTwips * maxWidthTwips / widthTwips);
            widthTwips = maxWidthTwips;
        }
        // Works on the already reduced size and only shrinks it, so the width still fits:
        // 1000x3000 pixels go to 9360x28080, then 4320x12960.
        if (heightTwips > maxHeightTwips) {
            widthTwips = std::max<std::uint64_t>(1, widthTwips * maxHeightTwips / heightTwips);
            heightTwips = maxHeightTwips;
        }
        out += "\\picw" + std::to_string(size->width) + "\\pich" + std::to_string(size->height);
        out += "\\picwgoal" + std::to_string(widthTwips) + "\\pichgoal" + std::to_string(heightTwips);
    }
    // Exactly one space ends the control word. The count must equal the bytes the caller appends
    // next, as readers take that many without parsing them.
    out += "\\pngblip\\bin" + std::to_string(png.size()) + ' ';
    // The first brace closes the \pict group; the bookmark end repeats the escaped name to pair
    // with its start.
    return PictureFrame{std::move(out), "}{\\*\\bkmkend " + escapedName + "}"};
}

}  // namespace pb::rtf
