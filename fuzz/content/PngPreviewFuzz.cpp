// SPDX-License-Identifier: Apache-2.0
// Any bytes as the first of two screenshots: the preview is either nothing or
// a PNG of exactly the layout's canvas, and decoding never reads outside the
// input nor holds more than the rows it works on.
#include <png.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "content/PngPreview.h"
#include "content/PngRowReader.h"
#include "content/PreviewLayout.h"

namespace {

// Rows are decoded whole: a header wider than this would only measure how much
// memory the fuzzer's process may have.
constexpr std::int64_t widestRow = std::int64_t{1} << 22;

const pb::Bytes& smallImage() {
    // A 3 x 2 8-bit RGB PNG of one colour.
    static constexpr std::uint8_t bytes[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d,
        0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02,
        0x08, 0x02, 0x00, 0x00, 0x00, 0x12, 0x16, 0xf1, 0x4d, 0x00, 0x00, 0x00,
        0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xe0, 0x3a, 0x21, 0x07,
        0x41, 0x0c, 0x70, 0x16, 0x00, 0x37, 0xdc, 0x05, 0xa1, 0x96, 0xc8, 0xf7,
        0xca, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60,
        0x82,
    };
    static const pb::Bytes png(std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    return png;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const pb::Bytes input(std::string(reinterpret_cast<const char*>(data), size));
    const std::optional<pb::PixelSize> header = pb::pngPixelSize(input.span());
    if (header && header->width > widestRow) return 0;
    const std::optional<pb::Bytes> preview = pb::pngPreview({input, smallImage()});
    if (!preview) return 0;
    if (!header) std::abort();  // drawn without a size
    const std::optional<pb::PreviewLayout> layout = pb::previewLayout({*header, {3, 2}});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!layout || !png_image_begin_read_from_memory(&image, preview->data(), preview->size())) std::abort();
    if (image.width != layout->canvas.width || image.height != layout->canvas.height) std::abort();
    png_image_free(&image);
    return 0;
}
