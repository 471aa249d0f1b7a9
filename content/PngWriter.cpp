#include "content/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <new>
#include <vector>

namespace pb {

namespace {

// Level 1 with the Paeth filter: several times faster than the usual level 6
// with adaptive filtering, for output about an eighth larger on screenshots.
constexpr int compressionLevel = 1;
constexpr int rowFilters = PNG_FILTER_PAETH;

struct Sink {
    std::vector<std::uint8_t> bytes;
};

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void onWrite(png_structp png, png_bytep data, std::size_t length) {
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    bool full = false;
    try {
        sink->bytes.insert(sink->bytes.end(), data, data + length);
    } catch (const std::bad_alloc&) {
        full = true;
    }
    if (full) png_error(png, "out of memory");
}

void onFlush(png_structp) {}

struct WriteStruct {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~WriteStruct() { png_destroy_write_struct(&png, info ? &info : nullptr); }
};

bool writeImage(png_structp png, png_infop info, const std::uint8_t* rgb, png_uint_32 width, png_uint_32 height,
                std::size_t stride) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_compression_level(png, compressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, rowFilters);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                 PNG_FILTER_TYPE_BASE);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
    png_write_end(png, info);
    return true;
}

}  // namespace

std::optional<Bytes> encodePngRgb(const std::uint8_t* rgb, PixelSize size, std::size_t stride) {
    if (size.width <= 0 || size.height <= 0 || size.width > PNG_UINT_31_MAX || size.height > PNG_UINT_31_MAX)
        return std::nullopt;
    WriteStruct ws;
    if (!ws.info) return std::nullopt;
    Sink sink;
    try {
        sink.bytes.reserve(static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height) / 2 + 1024);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    png_set_write_fn(ws.png, &sink, onWrite, onFlush);
    if (!writeImage(ws.png, ws.info, rgb, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height),
                    stride))
        return std::nullopt;
    return Bytes(std::move(sink.bytes));
}

}  // namespace pb
