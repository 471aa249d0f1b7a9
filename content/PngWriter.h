// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "content/PreviewLayout.h"
#include "platform/Bytes.h"

namespace pb {

// Encodes opaque 8-bit RGB pixels (rows `stride` bytes apart) as an sRGB PNG;
// nothing if the encoder fails or runs out of memory.
std::optional<Bytes> encodePngRgb(const std::uint8_t* rgb, PixelSize size, std::size_t stride);

// Rows [first, end) of an image, compressed on their own: bands are taken
// largest `weight` first, so that the workers finish close together.
struct PngBand {
    std::int64_t first = 0;
    std::int64_t end = 0;
    std::uint64_t weight = 0;
};

// Room for the rows of one band at a time, kept by a worker from band to
// band so that its pages are faulted in once, not once per band.
class PngBandBuffer {
public:
    // At least `bytes` bytes, not cleared, valid until the next call; throws
    // std::bad_alloc.
    std::uint8_t* reserve(std::size_t bytes);

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
};

// Hands the encoder the rows of band `index`: a pointer to its first row, the
// rows after it `stride` bytes apart and, unless the band starts at row 0, the
// row above it `stride` bytes before. The rows may be drawn into `buffer`,
// the worker's own, left alone until the band is compressed. Null if they
// cannot be had; may throw std::bad_alloc.
using PngBandSource = std::function<const std::uint8_t*(std::size_t index, PngBandBuffer& buffer)>;

// Encodes an image of `size` as an sRGB PNG whose rows arrive band by band:
// `bands` cover the rows top to bottom without overlap, and up to `workers`
// threads each fetch and compress one band at a time into one buffer of its
// own. Nothing if a band's rows cannot be had, the encoder fails or memory
// runs out.
std::optional<Bytes> encodePngRgbBands(PixelSize size, std::span<const PngBand> bands, std::size_t stride,
                                       std::size_t workers, const PngBandSource& source);

}  // namespace pb
