// SPDX-License-Identifier: Apache-2.0
#include "PngFixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <fstream>
#include <iterator>

namespace pb::test {

namespace {

// Makes PNGs for tests and takes them apart again. encodePng runs libpng through writePng, and
// this callback appends the output to the vector that encodePng registered as the io pointer.
// rawPng joins given chunks itself, adding lengths and checksums; pngChunks goes the other way,
// and withoutChunk chains the two. Both public decoders share decode, which gives nullopt for data
// libpng cannot read.
void onWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Memory needs no flushing, but with a null callback libpng would fall back to its own, which
// treats the io pointer as a FILE.
void onFlush(png_structp) {}

// Only trivially destructible locals here: libpng leaves by longjmp on error.
bool writePng(png_structp png, png_infop info, const PngSpec* spec, const RowFiller* fill, png_bytep row,
              png_colorp palette) {
    // An error in a libpng call below jumps back here with a nonzero value; the structs are left
    // for encodePng to destroy.
    if (setjmp(png_jmpbuf(png))) return false;
    // libpng's default limit of a million pixels a side would refuse very wide or tall images.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_compression_level(png, 1);
    if (spec->filters) png_set_filter(png, PNG_FILTER_TYPE_BASE, *spec->filters);
    png_set_IHDR(png, info, static_cast<png_uint_32>(spec->width), static_cast<png_uint_32>(spec->height),
                 spec->bitDepth, spec->colorType, spec->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!spec->palette.empty()) png_set_PLTE(png, info, palette, static_cast<int>(spec->palette.size()));
    if (!spec->paletteAlpha.empty())
        png_set_tRNS(png, info, spec->paletteAlpha.data(), static_cast<int>(spec->paletteAlpha.size()), nullptr);
    if (spec->transparentColour) {
        png_color_16 colour{};
        colour.gray = (*spec->transparentColour)[0];
        colour.red = (*spec->transparentColour)[0];
        colour.green = (*spec->transparentColour)[1];
        colour.blue = (*spec->transparentColour)[2];
        png_set_tRNS(png, info, nullptr, 0, &colour);
    }
    // Writes the header chunks, so the palette and transparency must be set before it.
    png_write_info(png, info);
    // Adam7 takes seven passes, each fed all the rows, so fill runs seven times for a row and must
    // give the same content each time.
    const int passes = spec->interlaced ? png_set_interlace_handling(png) : 1;
    for (int pass = 0; pass < passes; ++pass)
        for (std::int64_t y = 0; y < spec->height; ++y) {
            (*fill)(y, row);
            png_write_row(png, row);
        }
    png_write_end(png, info);
    return true;
}

std::optional<Image> decode(const Bytes& data, png_uint_32 format, int channels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return std::nullopt;
    image.format = format;
    Image out{image.width, image.height, channels, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
    return out;
}

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

Bytes encodePng(const PngSpec& spec, const RowFiller& fill) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<std::uint8_t> out;
    png_set_write_fn(png, &out, onWrite, onFlush);
    const int channels = spec.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : spec.colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : spec.colorType == PNG_COLOR_TYPE_GA      ? 2
                                                                    : 1;
    // Rounds up to whole bytes: ten 1-bit pixels need (10 + 7) / 8 = 2. It starts zeroed, which
    // fillers that write nothing rely on.
    std::vector<std::uint8_t> row(
        (static_cast<std::size_t>(spec.width) * static_cast<std::size_t>(channels * spec.bitDepth) + 7) / 8, 0);
    std::vector<png_color> palette;
    for (const Rgb& c : spec.palette) palette.push_back({c[0], c[1], c[2]});
    const bool ok = writePng(png, info, &spec, &fill, row.data(), palette.data());
    // Runs after success and failure alike; a failure then shows as empty Bytes.
    png_destroy_write_struct(&png, &info);
    if (!ok) return Bytes();
    return Bytes(std::move(out));
}

Bytes solidPng(std::int64_t width, std::int64_t height, Rgba colour) {
    PngSpec spec = pngSpec(width, height, PNG_COLOR_TYPE_PALETTE, 1);
    spec.palette = {{colour[0], colour[1], colour[2]}};
    if (colour[3] != 255) spec.paletteAlpha = {colour[3]};
    // The filler leaves the row at zero, so each pixel is palette index 0, the only entry.
    return encodePng(spec, [](std::int64_t, std::uint8_t*) {});
}

Bytes rawPng(const std::vector<std::pair<std::string, std::string>>& chunks) {
    std::string out("\x89PNG\r\n\x1a\n", 8);
    for (const auto& [type, payload] : chunks) {
        const std::string body = type + payload;
        // The checksum covers type and payload but not the length field, which counts the payload
        // alone.
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
        out += be32(static_cast<std::uint32_t>(payload.size())) + body + be32(static_cast<std::uint32_t>(crc));
    }
    return Bytes(std::move(out));
}

std::string ihdrPayload(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth, std::uint8_t colorType) {
    return be32(width) + be32(height) + std::string{static_cast<char>(bitDepth), static_cast<char>(colorType), 0, 0, 0};
}

std::vector<std::pair<std::string, std::string>> pngChunks(const Bytes& png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    const std::string_view v = png.view();
    // Starts after the 8-byte signature. The 12 is the length, type and checksum, four bytes each,
    // so an empty chunk still moves the walk on.
    for (std::size_t at = 8; at + 12 <= v.size();) {
        const std::size_t length = (std::size_t{std::uint8_t(v[at])} << 24) | (std::size_t{std::uint8_t(v[at + 1])} << 16) |
                                   (std::size_t{std::uint8_t(v[at + 2])} << 8) | std::uint8_t(v[at + 3]);
        // A chunk that claims more than is left ends the walk, and the rest is dropped without an
        // error.
        if (at + 12 + length > v.size()) break;
        chunks.emplace_back(std::string(v.substr(at + 4, 4)), std::string(v.substr(at + 8, length)));
        at += 12 + length;
    }
    return chunks;
}

Bytes withoutChunk(const Bytes& png, const std::string& type) {
    auto chunks = pngChunks(png);
    std::erase_if(chunks, [&](const auto& c) { return c.first == type; });
    return rawPng(chunks);
}

Bytes dataFile(const std::string& name) {
    // A file that cannot be opened gives empty Bytes, not a failure.
    std::ifstream in(std::string(PB_IMAGING_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

std::optional<Image> decodeRgb(const Bytes& png) { return decode(png, PNG_FORMAT_RGB, 3); }
std::optional<Image> decodeRgba(const Bytes& png) { return decode(png, PNG_FORMAT_RGBA, 4); }

}  // namespace pb::test
