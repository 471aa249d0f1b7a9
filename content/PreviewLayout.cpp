// SPDX-License-Identifier: Apache-2.0
#include "content/PreviewLayout.h"

#include <algorithm>

namespace pb {

// The arithmetic is kept literal (double precision, this multiplication order,
// truncation toward zero) so that canvas and placements match other
// implementations of the same layout to the pixel.
std::optional<PreviewLayout> previewLayout(const std::vector<PixelSize>& sizes) {
    if (sizes.empty()) return std::nullopt;
    std::int64_t maxWidth = 0;
    for (const PixelSize& s : sizes) {
        // Both divisions below depend on this check: it keeps each width and the summed height
        // above zero.
        if (s.width <= 0 || s.height <= 0) return std::nullopt;
        maxWidth = std::max(maxWidth, s.width);
    }
    // The widest image caps the target, so small images never get a canvas wider than they need.
    // Widths 3200 and 800 give a target of 1600 and scales of 0.5 and 1.0.
    const std::int64_t target = std::min(previewWidthLimit, maxWidth);

    std::vector<double> widthScale;
    widthScale.reserve(sizes.size());
    double scaledHeight = 0.0;
    for (const PixelSize& s : sizes) {
        widthScale.push_back(std::min(1.0, static_cast<double>(target) / static_cast<double>(s.width)));
        scaledHeight = scaledHeight + static_cast<double>(s.height) * widthScale.back();
    }

    const auto n = static_cast<std::int64_t>(sizes.size());
    const std::int64_t gaps = previewGap * (n - 1);
    // Taking one more pixel per image off leaves room for heights that are raised to 1 below. Two
    // 1000x8182 images leave 8192 - 8 - 2 = 8182, so fit is 0.5, each becomes 500x4091 and the
    // canvas is 8190 high.
    const std::int64_t available = previewHeightLimit - gaps - n;
    const double fit = std::min(1.0, static_cast<double>(available) / scaledHeight);

    PreviewLayout layout;
    layout.canvas = {1, gaps};
    layout.rects.reserve(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        PreviewRect r;
        r.width = std::max<std::int64_t>(
            1, static_cast<std::int64_t>((static_cast<double>(sizes[i].width) * widthScale[i]) * fit));
        r.height = std::max<std::int64_t>(
            1, static_cast<std::int64_t>((static_cast<double>(sizes[i].height) * widthScale[i]) * fit));
        layout.canvas.width = std::max(layout.canvas.width, r.width);
        layout.canvas.height += r.height;
        layout.rects.push_back(r);
    }
    // Centring needs the final canvas width, hence a second pass. An odd spare pixel falls on the
    // right.
    std::int64_t top = 0;
    for (PreviewRect& r : layout.rects) {
        r.x = (layout.canvas.width - r.width) / 2;
        r.y = top;
        top += r.height + previewGap;
    }
    return layout;
}

}  // namespace pb
