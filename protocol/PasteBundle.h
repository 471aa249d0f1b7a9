// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pb {

// The rule a bundle breaks, in the order they are tested; its wire code is the
// "reason" of a refused paste, so hosts can tell the user what to fix.
enum class BundleProblem {
    emptyId,
    noFiles,
    tooManyFiles,
    notesTooLong,
    fileNotAbsolute,
    notPng,  // no ".png" at the end, or the file does not start as a PNG does
    fileMissing,
    fileUnreadable,
};

// "empty-id", "not-png", ...: stable, lower case, hyphenated.
std::string_view problemCode(BundleProblem problem);

// One copied annotation set, as the host sends it.
struct PasteBundle {
    std::string id;
    std::vector<std::string> files;  // absolute paths of PNG screenshots, in paste order
    std::string text;                // the notes; may be empty

    // The first rule broken, nothing when the bundle may be used: the cheap
    // checks first, then each file in order (its name, that it exists, its
    // first eight bytes).
    std::optional<BundleProblem> problem() const;
    bool valid() const { return !problem(); }

    friend bool operator==(const PasteBundle&, const PasteBundle&) = default;
};

inline constexpr std::size_t maxBundleFiles = 500;
inline constexpr std::size_t maxNotesUtf16Units = 2'100'000;

// Length of UTF-8 `text` in UTF-16 code units.
std::size_t utf16Length(std::string_view text);

}  // namespace pb
