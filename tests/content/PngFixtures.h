// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Bytes.h"

namespace pb::test {

using Rgba = std::array<std::uint8_t, 4>;
using Rgb = std::array<std::uint8_t, 3>;

// What libpng is asked to write; rows are filled in the PNG's own sample layout.
struct PngSpec {
    std::int64_t width = 1;
    std::int64_t height = 1;
    int colorType = 6;  // PNG_COLOR_TYPE_RGB_ALPHA
    int bitDepth = 8;
    bool interlaced = false;
    std::vector<Rgb> palette;
    std::vector<std::uint8_t> paletteAlpha;  // tRNS for palette images
    std::optional<std::array<std::uint16_t, 3>> transparentColour;  // tRNS for grey (first value) or RGB
    std::optional<int> filters;  // libpng's PNG_FILTER_* mask; its own choice when absent
};

inline PngSpec pngSpec(std::int64_t width, std::int64_t height, int colorType, int bitDepth, bool interlaced = false) {
    PngSpec spec;
    spec.width = width;
    spec.height = height;
    spec.colorType = colorType;
    spec.bitDepth = bitDepth;
    spec.interlaced = interlaced;
    return spec;
}

using RowFiller = std::function<void(std::int64_t y, std::uint8_t* row)>;

// Encodes a PNG with libpng; rows of identical content can be produced cheaply.
Bytes encodePng(const PngSpec& spec, const RowFiller& fill);

// A one-colour image stored as a 1-bit palette image, so that even very large
// dimensions take little time and memory to write.
Bytes solidPng(std::int64_t width, std::int64_t height, Rgba colour);

// A PNG built chunk by chunk, for headers libpng refuses to write.
Bytes rawPng(const std::vector<std::pair<std::string, std::string>>& chunks);
std::string ihdrPayload(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colorType);

// The chunks of a PNG as (type, payload), and a PNG rebuilt without those of one type.
std::vector<std::pair<std::string, std::string>> pngChunks(const Bytes& png);
Bytes withoutChunk(const Bytes& png, const std::string& type);

// A file of tests/content/data.
Bytes dataFile(const std::string& name);

// Decoded with libpng's simplified API.
struct Image {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return pixels.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) *
                                   static_cast<std::size_t>(channels);
    }
};
std::optional<Image> decodeRgb(const Bytes& png);
std::optional<Image> decodeRgba(const Bytes& png);

}  // namespace pb::test
