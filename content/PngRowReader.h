// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "content/PngIdatStream.h"
#include "content/PreviewLayout.h"
#include "content/SrgbConversion.h"
#include "platform/Bytes.h"

struct png_struct_def;
struct png_info_def;

namespace pb {

// The stored pixel size of a PNG, read from its header alone; nothing for data
// that is not a PNG or whose header is not valid.
std::optional<PixelSize> pngPixelSize(std::span<const std::uint8_t> data);

// Decodes a PNG one row at a time into 8-bit sRGB RGBA (straight alpha),
// whatever its colour type, depth and colour tags, so that a large image never
// needs to be held whole. Any size the format allows is accepted. 8-bit RGB and
// RGBA, what screenshots are, take a fast path: their pixel data is inflated
// here, a block of rows at a time; libpng decodes everything else. Interlaced
// images cannot be delivered in row order and are decoded whole, up to
// `interlacedLimit` bytes of RGBA. Checksums are checked. Any failure leaves
// the reader failed.
class PngRowReader {
public:
    // The bytes libpng reads from, and how far it has read.
    struct Cursor {
        std::span<const std::uint8_t> data;
        std::size_t offset = 0;
    };

    static constexpr std::size_t interlacedLimit = std::size_t{64} << 20;

    explicit PngRowReader(std::span<const std::uint8_t> data);
    // A file mapping's pages are let go as the pixel data is read.
    explicit PngRowReader(const Bytes& data);
    ~PngRowReader();
    PngRowReader(const PngRowReader&) = delete;
    PngRowReader& operator=(const PngRowReader&) = delete;

    // Reads the header and prepares the conversion to RGBA; false if the data
    // is not a PNG this reader can decode.
    bool start();
    PixelSize size() const { return {width_, height_}; }
    // True when every pixel is opaque by construction (no alpha channel, no tRNS).
    bool opaque() const { return opaque_; }

    // Writes the next row (width × 4 bytes) to `rgba`; false on corrupt or
    // truncated data, or after the last row.
    bool readRow(std::uint8_t* rgba);

private:
    bool readInterlaced();
    bool fail();
    bool startFastPath(int colorType);
    bool readFastRow(std::uint8_t* rgba);
    bool fillBlock();

    Cursor cursor_;
    Bytes mapping_;  // the file mapping the data views, if any
    png_struct_def* png_ = nullptr;
    png_info_def* info_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t row_ = 0;
    bool interlaced_ = false;
    bool opaque_ = false;
    bool failed_ = false;
    std::vector<std::uint8_t> whole_;  // interlaced images only
    std::optional<SrgbConversion> toSrgb_;

    // Fast path: the inflated, still filtered rows of the current block, and
    // the last unfiltered row before it.
    std::unique_ptr<PngIdatStream> idat_;
    std::size_t channels_ = 0;
    std::size_t rowBytes_ = 0;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint8_t> previous_;
    std::int64_t blockRows_ = 0;
    std::int64_t blockNext_ = 0;
};

}  // namespace pb
