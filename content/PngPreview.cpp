#include "content/PngPreview.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>

#include "content/ImageReducer.h"
#include "content/PngRowReader.h"
#include "content/PngWriter.h"
#include "content/PreviewLayout.h"
#include "platform/HugePages.h"

namespace pb {

namespace {

constexpr std::uint8_t white = 255;
constexpr std::size_t rgbBytes = 3;

// Decodes one image row by row straight into its rectangle of the canvas.
bool drawImage(const Bytes& image, PixelSize expected, const PreviewRect& rect, std::uint8_t* canvas,
               std::size_t stride) {
    PngRowReader reader(image.span());
    if (!reader.start() || reader.size() != expected) return false;
    std::uint8_t* origin =
        canvas + static_cast<std::size_t>(rect.y) * stride + static_cast<std::size_t>(rect.x) * rgbBytes;
    ImageReducer reducer(expected, {rect.width, rect.height}, reader.opaque(), origin, stride);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(expected.width) * 4);
    for (std::int64_t y = 0; y < expected.height; ++y) {
        if (!reader.readRow(row.data())) return false;
        reducer.pushRow(row.data());
    }
    return reducer.done();
}

void paintBackground(const PreviewLayout& layout, std::uint8_t* canvas, std::size_t stride) {
    std::int64_t y = 0;
    auto fill = [&](std::int64_t row, std::int64_t from, std::int64_t to) {
        std::uint8_t* p = canvas + static_cast<std::size_t>(row) * stride;
        std::memset(p + static_cast<std::size_t>(from) * rgbBytes, white, static_cast<std::size_t>(to - from) * rgbBytes);
    };
    for (const PreviewRect& r : layout.rects) {
        for (; y < r.y; ++y) fill(y, 0, layout.canvas.width);
        for (; y < r.y + r.height; ++y) {
            fill(y, 0, r.x);
            fill(y, r.x + r.width, layout.canvas.width);
        }
    }
    for (; y < layout.canvas.height; ++y) fill(y, 0, layout.canvas.width);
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

    const std::size_t stride = static_cast<std::size_t>(layout->canvas.width) * rgbBytes;
    // Only what no image covers is painted white: the gaps and the margins
    // beside narrower images. The rest is written once, by the reduction.
    const std::size_t canvasBytes = stride * static_cast<std::size_t>(layout->canvas.height);
    const auto canvas = std::make_unique_for_overwrite<std::uint8_t[]>(canvasBytes);
    adviseHugePages(canvas.get(), canvasBytes);
    paintBackground(*layout, canvas.get(), stride);

    // Largest first, so that the two workers finish close together.
    std::vector<std::size_t> order(images.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return sizes[a].width * sizes[a].height > sizes[b].width * sizes[b].height;
    });
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        try {
            for (std::size_t k = next++; k < order.size() && !failed; k = next++) {
                const std::size_t i = order[k];
                if (!drawImage(images[i], sizes[i], layout->rects[i], canvas.get(), stride)) failed = true;
                // Drawn: a mapped screenshot need not stay resident.
                images[i].releaseResidentPages();
            }
        } catch (const std::exception&) {
            failed = true;
        }
    };
    std::thread helper;
    if (std::thread::hardware_concurrency() > 1) {
        try {
            helper = std::thread(work);
        } catch (const std::system_error&) {
            // One thread does all the work.
        }
    }
    work();
    if (helper.joinable()) helper.join();
    if (failed) return std::nullopt;

    return encodePngRgb(canvas.get(), layout->canvas, stride);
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
