#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "content/PreviewLayout.h"

struct png_struct_def;
struct png_info_def;

namespace pb {

// The stored pixel size of a PNG, read from its header alone; nothing for data
// that is not a PNG or whose header is not valid.
std::optional<PixelSize> pngPixelSize(std::span<const std::uint8_t> data);

// Decodes a PNG one row at a time into 8-bit RGBA (straight alpha), whatever its
// colour type and depth, so that a large image never needs to be held whole.
// Interlaced images cannot be delivered in row order and are decoded whole,
// up to `interlacedLimit` bytes of RGBA. Any failure leaves the reader failed.
class PngRowReader {
public:
    // The bytes libpng reads from, and how far it has read.
    struct Cursor {
        std::span<const std::uint8_t> data;
        std::size_t offset = 0;
    };

    static constexpr std::size_t interlacedLimit = std::size_t{64} << 20;

    explicit PngRowReader(std::span<const std::uint8_t> data);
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

    Cursor cursor_;
    png_struct_def* png_ = nullptr;
    png_info_def* info_ = nullptr;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::int64_t row_ = 0;
    bool interlaced_ = false;
    bool opaque_ = false;
    bool failed_ = false;
    std::vector<std::uint8_t> whole_;  // interlaced images only
};

}  // namespace pb
