#include "content/PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "PngFixtures.h"

namespace pb {
namespace {

// Sizes from one pixel to several bands of rows compressed on separate
// threads, with and without padding at the end of each source row.
TEST(PngWriter, LibpngReadsBackEveryPixel) {
    const struct {
        std::int64_t width, height;
        std::size_t padding;
    } cases[] = {{1, 1, 0}, {7, 3, 5}, {300, 65, 0}, {513, 1000, 3}, {1600, 700, 0}};
    std::mt19937 random(3);
    for (const auto& c : cases) {
        const std::size_t stride = static_cast<std::size_t>(c.width) * 3 + c.padding;
        std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(c.height));
        // Noise in some rows, flat colour and ramps in others, as on a screenshot.
        for (std::int64_t y = 0; y < c.height; ++y)
            for (std::size_t i = 0; i < stride; ++i)
                pixels[static_cast<std::size_t>(y) * stride + i] =
                    static_cast<std::uint8_t>(y % 5 == 0 ? random() : y % 5 == 1 ? 200 : (i + static_cast<std::size_t>(y)) / 3);
        const std::optional<Bytes> png = encodePngRgb(pixels.data(), {c.width, c.height}, stride);
        ASSERT_TRUE(png) << c.width << "x" << c.height;
        const std::optional<test::Image> back = test::decodeRgb(*png);
        ASSERT_TRUE(back) << c.width << "x" << c.height;
        ASSERT_EQ(back->width, c.width);
        ASSERT_EQ(back->height, c.height);
        for (std::int64_t y = 0; y < c.height; ++y)
            ASSERT_EQ(0, std::memcmp(back->at(0, y), pixels.data() + static_cast<std::size_t>(y) * stride,
                                     static_cast<std::size_t>(c.width) * 3))
                << c.width << "x" << c.height << " row " << y;
        // The image is marked sRGB, as the canvas is.
        const auto chunks = test::pngChunks(*png);
        EXPECT_TRUE(std::any_of(chunks.begin(), chunks.end(), [](const auto& ch) { return ch.first == "sRGB"; }));
    }
}

TEST(PngWriter, SizesOutsideTheFormatGiveNothing) {
    const std::uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(encodePngRgb(pixel, {0, 1}, 3));
    EXPECT_FALSE(encodePngRgb(pixel, {1, 0}, 3));
    EXPECT_FALSE(encodePngRgb(pixel, {std::int64_t{1} << 31, 1}, 3));
}

}  // namespace
}  // namespace pb
