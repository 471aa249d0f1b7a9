// SPDX-License-Identifier: Apache-2.0
#include "content/PngRowReader.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "content/PngRowFilter.h"

namespace pb {

// libpng reports errors by longjmp. Every function below that calls into it
// sets its jump point first and keeps no object with a destructor in its frame,
// so that the jump skips nothing but libpng's own frames and the callbacks.
namespace {

using Source = PngRowReader::Cursor;

// libpng requires its error callback not to return; this jumps to the setjmp of whichever wrapper
// below is running.
[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Hands libpng exactly `length` bytes or raises an error. The offset stays at or below the size,
// so the subtraction cannot wrap. startFastPath later uses the offset to find the pixel data.
void onRead(png_structp png, png_bytep out, std::size_t length) {
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    if (length > source->data.size() - source->offset) png_error(png, "truncated");
    std::memcpy(out, source->data.data() + source->offset, length);
    source->offset += length;
}

// Text and metadata chunks: this decoder does not use them, so they are
// skipped without being decompressed. The colour chunks are read.
constexpr png_byte ignoredChunks[] = "bKGD\0eXIf\0hIST\0iTXt\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0tEXt\0tIME\0zTXt";

// Rows of pixel data inflated at a time on the fast path.
constexpr std::size_t blockBytes = std::size_t{32} << 10;

png_structp createReadStruct() { return png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning); }

void configure(png_structp png) {
    // Any positive size is accepted; memory stays bounded because rows are
    // decoded one at a time.
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    // Each name takes five bytes with its terminator, the last one using the literal's own: 65 / 5
    // gives 13 names.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, ignoredChunks, sizeof ignoredChunks / 5);
}

bool readInfo(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    *width = png_get_image_width(png, info);
    *height = png_get_image_height(png, info);
    return true;
}

// Frees the libpng structs on every return path of pngPixelSize. The setjmp is in readInfo, so an
// error returns from there normally and the destructor still runs.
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

// Requests the libpng conversions that bring the image's colour type and depth to 4-byte RGBA.
// They must be requested before png_read_update_info, which settles the layout of the output rows.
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
    // Callers provide width * 4 bytes per row, so a longer row would overrun their buffer and a
    // shorter one leave part of it unwritten.
    return png_get_rowbytes(png, info) == std::size_t{png_get_image_width(png, info)} * 4;
}

// The jump point is set anew for each row: one left by an earlier call would lead into a frame
// that has returned.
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

// A getter returns 0 when its chunk is absent, and the tag then stays unset. The profile pointer
// leads into memory `info` owns, so it must be used before that is destroyed.
ColourTags colourTags(png_structp png, png_infop info) {
    ColourTags tags;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) != 0 && profile && length > 0)
        tags.iccProfile = {profile, length};
    int intent = 0;
    tags.srgb = png_get_sRGB(png, info, &intent) != 0;
    double gamma = 0.0;
    if (png_get_gAMA(png, info, &gamma) != 0) tags.gamma = gamma;
    ColourTags::Chromaticities c{};
    if (png_get_cHRM(png, info, &c.whiteX, &c.whiteY, &c.redX, &c.redY, &c.greenX, &c.greenY, &c.blueX, &c.blueY) != 0)
        tags.chromaticities = c;
    return tags;
}

}  // namespace

PngRowReader::PngRowReader(std::span<const std::uint8_t> data) : cursor_{data, 0} {}
PngRowReader::PngRowReader(const Bytes& data)
    : cursor_{data.span(), 0}, mapping_(data.viewsFile() ? data : Bytes()) {}

PngRowReader::~PngRowReader() {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
}

bool PngRowReader::start() {
    // A second call returns false but does not mark a reader that is under way as failed.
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
    toSrgb_ = SrgbConversion::forTags(colourTags(png_, info_));
    const int colorType = png_get_color_type(png_, info_);
    // A tRNS chunk on an RGB image makes one colour transparent, which takes a comparison per
    // pixel; such images go through libpng.
    if (png_get_bit_depth(png_, info_) == 8 && png_get_interlace_type(png_, info_) == PNG_INTERLACE_NONE &&
        (colorType == PNG_COLOR_TYPE_RGB_ALPHA ||
         (colorType == PNG_COLOR_TYPE_RGB && png_get_valid(png_, info_, PNG_INFO_tRNS) == 0)))
        return startFastPath(colorType);
    if (!setUpTransforms(png_, info_, &interlaced_, &opaque_)) return fail();
    return true;
}

bool PngRowReader::startFastPath(int colorType) {
    // libpng stops reading right after the first IDAT chunk's type.
    const std::size_t at = cursor_.offset;
    // The cursor is just past the chunk type, so at - 8 is the length field PngIdatStream expects.
    // With IDAT right after IHDR, the cursor is at 41, the type at 37 and the length at 33.
    if (at < 8 || std::memcmp(cursor_.data.data() + at - 4, "IDAT", 4) != 0) return fail();
    channels_ = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    opaque_ = channels_ == 3;
    const auto width = static_cast<std::size_t>(width_);
    if (width > (SIZE_MAX - 1) / channels_) return fail();
    rowBytes_ = width * channels_;
    const std::size_t stride = rowBytes_ + 1;
    // As many whole rows, filter byte included, as fit in blockBytes, but at least one: a row of
    // 1080 RGBA pixels takes 4321 bytes, so 7 rows.
    blockRows_ = static_cast<std::int64_t>(std::max<std::size_t>(1, blockBytes / stride));
    blockRows_ = std::min(blockRows_, height_);
    // Marks the block as used up, so the first readFastRow fills it.
    blockNext_ = blockRows_;
    try {
        idat_ = std::make_unique<PngIdatStream>(cursor_.data, at - 8, mapping_);
        block_.resize(stride * static_cast<std::size_t>(blockRows_));
        previous_.assign(rowBytes_, 0);
    } catch (const std::bad_alloc&) {
        return fail();
    }
    return true;
}

bool PngRowReader::fillBlock() {
    // The block's last row is the one above the next block's first.
    const std::size_t stride = rowBytes_ + 1;
    // Must come before blockRows_ shrinks and the block is overwritten, as blockRows_ still counts
    // the rows of the old block here. The + 1 skips the filter byte.
    if (row_ > 0) std::memcpy(previous_.data(), block_.data() + static_cast<std::size_t>(blockRows_ - 1) * stride + 1, rowBytes_);
    blockRows_ = std::min(blockRows_, height_ - row_);
    blockNext_ = 0;
    if (!idat_->read({block_.data(), stride * static_cast<std::size_t>(blockRows_)})) return false;
    // The checksum is checked before the last rows are handed out.
    return row_ + blockRows_ < height_ || idat_->finish();
}

bool PngRowReader::readFastRow(std::uint8_t* rgba) {
    if (blockNext_ == blockRows_ && !fillBlock()) return false;
    const std::size_t stride = rowBytes_ + 1;
    std::uint8_t* row = block_.data() + static_cast<std::size_t>(blockNext_) * stride;
    // The row above was restored in place when it was handed out, so it can serve as the
    // reference.
    const std::uint8_t* above = blockNext_ == 0 ? previous_.data() : row - stride + 1;
    if (!unfilterRow(row[0], row + 1, above, rowBytes_, channels_)) return false;
    ++blockNext_;
    if (channels_ == 4) {
        // Copied out because readRow converts colours in the caller's buffer, while the next row's
        // filter needs the samples as stored.
        std::memcpy(rgba, row + 1, rowBytes_);
        return true;
    }
    const std::uint8_t* in = row + 1;
    for (std::size_t x = 0, n = static_cast<std::size_t>(width_); x < n; ++x, in += 3, rgba += 4) {
        rgba[0] = in[0];
        rgba[1] = in[1];
        rgba[2] = in[2];
        rgba[3] = 255;
    }
    return true;
}

bool PngRowReader::fail() {
    failed_ = true;
    return false;
}

bool PngRowReader::readRow(std::uint8_t* rgba) {
    // Asking past the last row returns false without marking the reader failed.
    if (failed_ || !png_ || row_ >= height_) return false;
    if (idat_) {
        if (!readFastRow(rgba)) return fail();
    } else if (interlaced_) {
        // The first call decodes the whole image; later ones copy from it. A failed decode may
        // leave whole_ filled, but fail() stops its rows from being handed out.
        if (whole_.empty() && !readInterlaced()) return fail();
        std::memcpy(rgba, whole_.data() + static_cast<std::size_t>(row_) * static_cast<std::size_t>(width_) * 4,
                    static_cast<std::size_t>(width_) * 4);
    } else if (!readRowInto(png_, rgba)) {
        return fail();
    }
    if (toSrgb_) toSrgb_->apply(rgba, static_cast<std::size_t>(width_));
    // Counts the rows delivered; fillBlock relies on it as the index of the new block's first row.
    ++row_;
    return true;
}

bool PngRowReader::readInterlaced() {
    const std::size_t stride = static_cast<std::size_t>(width_) * 4;
    // Dividing avoids an overflow of stride * height. At 1080 pixels wide the stride is 4320 and
    // up to 15534 rows are accepted.
    if (static_cast<std::size_t>(height_) > interlacedLimit / stride) return false;
    std::vector<png_bytep> rows;
    try {
        whole_.resize(stride * static_cast<std::size_t>(height_));
        rows.resize(static_cast<std::size_t>(height_));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = whole_.data() + y * stride;
    // An error jump ends inside readImageInto, so `rows` in this frame is destroyed as usual.
    return readImageInto(png_, rows.data());
}

}  // namespace pb
