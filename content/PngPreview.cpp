// SPDX-License-Identifier: Apache-2.0
#include "content/PngPreview.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "content/ImageReducer.h"
#include "content/PngRowReader.h"
#include "content/PngWriter.h"
#include "content/PreviewLayout.h"

namespace pb {

namespace {

constexpr std::uint8_t white = 255;
constexpr std::size_t rgbBytes = 3;
// Both cores: one draws and compresses a band while the other does the next.
constexpr std::size_t workers = 2;

// Decodes one image row by row straight into its rectangle; `origin` is the
// rectangle's top left pixel, rows `stride` bytes apart.
bool drawImage(const Bytes& image, PixelSize expected, const PreviewRect& rect, std::uint8_t* origin,
               std::size_t stride) {
    PngRowReader reader(image);
    if (!reader.start() || reader.size() != expected) return false;
    ImageReducer reducer(expected, {rect.width, rect.height}, reader.opaque(), origin, stride);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(expected.width) * 4);
    for (std::int64_t y = 0; y < expected.height; ++y) {
        if (!reader.readRow(row.data())) return false;
        reducer.pushRow(row.data());
    }
    return reducer.done();
}

// Paints white what `rect` leaves uncovered of canvas rows [first, end), held
// at `rows`: whole rows above and below it, the margins beside it.
void paintBackground(std::int64_t width, const PreviewRect& rect, std::int64_t first, std::int64_t end,
                     std::uint8_t* rows, std::size_t stride) {
    auto fill = [&](std::int64_t y, std::int64_t from, std::int64_t to) {
        std::uint8_t* p = rows + static_cast<std::size_t>(y - first) * stride;
        std::memset(p + static_cast<std::size_t>(from) * rgbBytes, white, static_cast<std::size_t>(to - from) * rgbBytes);
    };
    for (std::int64_t y = first; y < end; ++y) {
        if (y < rect.y || y >= rect.y + rect.height) {
            fill(y, 0, width);
        } else {
            fill(y, 0, rect.x);
            fill(y, rect.x + rect.width, width);
        }
    }
}

// The canvas is cut into one band per image, each drawn and compressed on its
// own. Band k runs from just below the first gap row under image k - 1 to the
// first gap row under image k, so that the row above every band but the first
// is a gap row: drawn with the band, it needs no other image. Nothing if an
// image does not lie inside its band, which would leave no gap row between it
// and the one above.
std::optional<std::vector<PngBand>> segments(const PreviewLayout& layout, const std::vector<PixelSize>& sizes) {
    static_assert(previewGap >= 1);
    std::vector<PngBand> bands(layout.rects.size());
    for (std::size_t k = 0; k < bands.size(); ++k) {
        const PreviewRect& r = layout.rects[k];
        bands[k].first = k == 0 ? 0 : bands[k - 1].end;
        bands[k].end = k + 1 == bands.size() ? layout.canvas.height : r.y + r.height + 1;
        if (r.y < bands[k].first || r.y + r.height > bands[k].end) return std::nullopt;
        // Decoding dominates, and it grows with the source image.
        bands[k].weight = static_cast<std::uint64_t>(sizes[k].width) * static_cast<std::uint64_t>(sizes[k].height);
    }
    return bands;
}

std::optional<Bytes> combine(const std::vector<Bytes>& images) {
    std::vector<PixelSize> sizes;
    sizes.reserve(images.size());
    for (const Bytes& image : images) {
        const std::optional<PixelSize> size = pngPixelSize(image.span());
        if (!size) return std::nullopt;
        sizes.push_back(*size);
    }
    const std::optional<PreviewLayout> layout = previewLayout(sizes);
    if (!layout) return std::nullopt;
    const std::optional<std::vector<PngBand>> bands = segments(*layout, sizes);
    if (!bands) return std::nullopt;

    const std::int64_t width = layout->canvas.width;
    const std::size_t stride = static_cast<std::size_t>(width) * rgbBytes;
    auto draw = [&](std::size_t k, PngBandBuffer& buffer) -> const std::uint8_t* {
        const PngBand& band = (*bands)[k];
        // One row more than the band above it, for the filter of its first row.
        const std::int64_t top = band.first == 0 ? 0 : band.first - 1;
        std::uint8_t* rows = buffer.reserve(stride * static_cast<std::size_t>(band.end - top));
        // Only what the image leaves uncovered is painted white; the rest is
        // written once, by the reduction.
        const PreviewRect& rect = layout->rects[k];
        paintBackground(width, rect, top, band.end, rows, stride);
        std::uint8_t* origin =
            rows + static_cast<std::size_t>(rect.y - top) * stride + static_cast<std::size_t>(rect.x) * rgbBytes;
        const bool drawn = drawImage(images[k], sizes[k], rect, origin, stride);
        // Drawn: a mapped screenshot need not stay resident.
        images[k].releaseResidentPages();
        if (!drawn) return nullptr;
        return rows + static_cast<std::size_t>(band.first - top) * stride;
    };
    return encodePngRgbBands(layout->canvas, *bands, stride, workers, draw);
}

}  // namespace

std::optional<Bytes> pngPreview(const std::vector<Bytes>& images) {
    // A single screenshot is passed on untouched: no decoding, no re-encoding.
    if (images.size() == 1) return images.front();
    try {
        return combine(images);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace pb
