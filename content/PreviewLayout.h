// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace pb {

struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// Where one image lands on the preview canvas; y counts down from the top edge.
struct PreviewRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    friend bool operator==(const PreviewRect&, const PreviewRect&) = default;
};

struct PreviewLayout {
    PixelSize canvas;
    std::vector<PreviewRect> rects;  // one per image, in input order
};

inline constexpr std::int64_t previewWidthLimit = 1600;
inline constexpr std::int64_t previewHeightLimit = 8192;
inline constexpr std::int64_t previewGap = 8;

// Stacks images of the given pixel sizes top to bottom, each reduced to fit the
// width limit and all together the height limit, centred horizontally. Nothing
// for an empty list or a size that is not positive in both dimensions.
std::optional<PreviewLayout> previewLayout(const std::vector<PixelSize>& sizes);

}  // namespace pb
