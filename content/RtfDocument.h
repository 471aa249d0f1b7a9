// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pb {

// Pieces of the RTF document that stands for rich text with attached screenshots.
// The writer puts them together itself so it can place the picture bytes straight
// into the document without an intermediate copy.
namespace rtf {

inline constexpr std::string_view documentStart =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}\\pard\\plain\\f0\\fs24 ";
inline constexpr std::string_view lineFeed = "\\par\n";
inline constexpr std::string_view documentEnd = "}";

// UTF-8 text as RTF content, 7-bit ASCII only: non-ASCII as \uN? (surrogate
// pairs above the BMP), line breaks as paragraph or line breaks, tabs as \tab,
// other control characters dropped, undecodable bytes as U+FFFD.
std::string escape(std::string_view utf8);

// What goes before and after the bytes of a PNG picture. `before` ends with
// "\binN ", so the bytes follow as they are. The picture carries `name` (a file
// name) as its name and description, which word processors of the Word family
// keep, and sits inside a bookmark of that name, which LibreOffice lists.
struct PictureFrame {
    std::string before;
    std::string after;
};

// Nothing when the bytes are too many for one RTF binary run.
std::optional<PictureFrame> pictureFrame(std::span<const std::uint8_t> png, std::string_view name);

}  // namespace rtf
}  // namespace pb
