#include "content/PngRowReader.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <new>

namespace pb {

// libpng reports errors by longjmp. Every function below that calls into it
// sets its jump point first and keeps no object with a destructor in its frame,
// so that the jump skips nothing but libpng's own frames and the callbacks.
namespace {

using Source = PngRowReader::Cursor;

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

void onRead(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->data.size() - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->data.data() + source->offset, length);
    source->offset += length;
}

// Chunks that describe colour management, text or metadata: this decoder does
// not use them, so they are skipped without being checked or decompressed.
constexpr png_byte ignoredChunks[] =
    "bKGD\0cHRM\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0tEXt\0tIME\0zTXt";

png_structp createReadStruct() { return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning); }

void configure(png_structp png) {
    // Deflate's own structure still catches corrupt data; the checksums cost a
    // tenth of the decoding time.
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignoredChunks, sizeof ignoredChunks / 5);
}

bool readInfo(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

struct ReadStruct {
    png_structp png = createReadStruct();
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

std::optional<PixelSize> pngPixelSize(std::span<const std::uint8_t> data) {
    if (data.size() < 8 || png_sig_cmp(data.data(), 0, 8) != 0) return std::nullopt;
    ReadStruct rs;
    if (!rs.info) return std::nullopt;
    Source source{data, 0};
    png_set_read_fn(rs.png, &source, onRead);
    configure(rs.png);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readInfo(rs.png, rs.info, &width, &height) || width == 0 || height == 0) return std::nullopt;
    return PixelSize{width, height};
}

namespace {

bool setUpTransforms(png_structp png, png_infop info, bool* interlaced, bool* opaque) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int colorType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (depth == 16) png_set_scale_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    *opaque = (colorType & PNG_COLOR_MASK_ALPHA) == 0 && !hasTrns;
    if (*opaque) png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
    *interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    if (*interlaced) png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == std::size_t{png_get_image_width(png, info)} * 4;
}

bool readRowInto(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

bool readImageInto(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

}  // namespace

PngRowReader::PngRowReader(std::span<const std::uint8_t> data) : cursor_{data, 0} {}

PngRowReader::~PngRowReader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
}

bool PngRowReader::start() {
    if (png_ || cursor_.data.size() < 8 || png_sig_cmp(cursor_.data.data(), 0, 8) != 0) return false;
    png_ = createReadStruct();
    if (!png_) return false;
    info_ = png_create_info_struct(png_);
    if (!info_) return false;
    png_set_read_fn(png_, &cursor_, onRead);
    configure(png_);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    if (!readInfo(png_, info_, &width, &height) || width == 0 || height == 0) return fail();
    width_ = width;
    height_ = height;
    if (!setUpTransforms(png_, info_, &interlaced_, &opaque_)) return fail();
    return true;
}

bool PngRowReader::fail() {
    failed_ = true;
    return false;
}

bool PngRowReader::readRow(std::uint8_t* rgba) {
    if (failed_ || !png_ || row_ >= height_) return false;
    if (interlaced_) {
        if (whole_.empty() && !readInterlaced()) return fail();
        std::memcpy(rgba, whole_.data() + static_cast<std::size_t>(row_) * static_cast<std::size_t>(width_) * 4,
                    static_cast<std::size_t>(width_) * 4);
    } else if (!readRowInto(png_, rgba)) {
        return fail();
    }
    ++row_;
    return true;
}

bool PngRowReader::readInterlaced() {
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    if (static_cast<std::size_t>(height_) > interlacedLimit / stride) return false;
    std::vector<png_bytep> rows;
    try {
        whole_.resize(stride * static_cast<std::size_t>(height_));
        rows.resize(static_cast<std::size_t>(height_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = whole_.data() + y * stride;
    return readImageInto(png_, rows.data());
}

}  // namespace pb
