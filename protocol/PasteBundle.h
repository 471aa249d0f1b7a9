#pragma once

#include <string>
#include <vector>

namespace pb {

// One copied annotation set, as the host sends it.
struct PasteBundle {
    std::string id;
    std::vector<std::string> files;  // absolute paths of PNG screenshots, in paste order
    std::string text;                // the notes; may be empty

    // Whether the bundle may be used: checks are cheap first, the file system last.
    bool valid() const;

    friend bool operator==(const PasteBundle&, const PasteBundle&) = default;
};

inline constexpr std::size_t maxBundleFiles = 500;
inline constexpr std::size_t maxNotesUtf16Units = 2'100'000;

// Length of UTF-8 `text` in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace pb
