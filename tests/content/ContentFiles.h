// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TempFiles.h"
#include "tests/support/TinyPng.h"

namespace pb::test {

using TempDir = testing_support::TempFiles;

// Test helpers that move whole byte strings to and from disk, and make or measure PNGs with
// libpng. Both directions use binary mode, so NUL bytes and line ends come back as written. A file
// that cannot be opened raises nothing: it reads as an empty string.
inline std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A real PNG of one colour, made by libpng.
inline std::string pngBytes(std::uint32_t width, std::uint32_t height, std::uint8_t red = 200) {
    return testing_support::solidPng(width, height, red, 90, 40);
}

// The pixel size a PNG decodes to, by libpng; {0, 0} when it does not decode.
struct DecodedSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const DecodedSize&, const DecodedSize&) = default;
};

inline DecodedSize decodedSize(std::string_view png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // Reads no further than the header. On failure libpng frees its own state, so the early return
    // needs no clean-up.
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    // A sound header can precede cut-off pixel data, so the size counts only after a full decode.
    if (!ok) return {};
    return {image.width, image.height};
}

}  // namespace pb::test
