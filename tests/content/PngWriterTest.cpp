// SPDX-License-Identifier: Apache-2.0
#include "content/PngWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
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

// Rows of 8-bit RGB, `stride` bytes apart, whose rows are dark and alternate
// from pixel to pixel, in opposite phase on neighbouring rows, with rows of
// noise between. Filtered against the row of zeros that starts the image,
// such a row takes the Up filter, so that a band filtered against zeros
// instead of the row above decodes to visibly wrong pixels.
std::vector<std::uint8_t> boundaryRows(std::int64_t width, std::int64_t height, std::size_t stride) {
    std::mt19937 random(11);
    std::vector<std::uint8_t> pixels(stride * static_cast<std::size_t>(height));
    for (std::int64_t y = 0; y < height; ++y)
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 3; ++i)
            pixels[static_cast<std::size_t>(y) * stride + i] = static_cast<std::uint8_t>(
                y % 97 == 50 ? random() : (i / 3 + static_cast<std::size_t>(y)) % 2 * 20 + static_cast<std::size_t>(y % 3));
    return pixels;
}

struct BandedImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<PngBand> bands;
};

// An image cut into bands ending at `ends`, weighted at random so that they
// are taken out of order.
BandedImage bandedImage(std::int64_t width, std::size_t padding, const std::vector<std::int64_t>& ends) {
    BandedImage image;
    image.width = width;
    image.height = ends.back();
    image.stride = static_cast<std::size_t>(width) * 3 + padding;
    image.pixels = boundaryRows(width, image.height, image.stride);
    std::mt19937 random(5);
    std::int64_t first = 0;
    for (const std::int64_t end : ends) {
        image.bands.push_back({first, end, random() % 1000});
        first = end;
    }
    return image;
}

// Draws each band with the row above it into the encoder's buffer, as the
// preview does, rather than pointing into the image.
PngBandSource copyingSource(const BandedImage& image, std::atomic<int>& calls) {
    return [&image, &calls](std::size_t index, PngBandBuffer& buffer) -> const std::uint8_t* {
        ++calls;
        const PngBand& band = image.bands[index];
        const std::int64_t top = band.first == 0 ? 0 : band.first - 1;
        const std::size_t bytes = image.stride * static_cast<std::size_t>(band.end - top);
        std::uint8_t* rows = buffer.reserve(bytes);
        std::memcpy(rows, image.pixels.data() + static_cast<std::size_t>(top) * image.stride, bytes);
        return rows + static_cast<std::size_t>(band.first - top) * image.stride;
    };
}

void expectPixels(const std::optional<Bytes>& png, const BandedImage& image, const std::string& label) {
    ASSERT_TRUE(png) << label;
    const std::optional<test::Image> back = test::decodeRgb(*png);
    ASSERT_TRUE(back) << label;
    ASSERT_EQ(back->width, image.width) << label;
    ASSERT_EQ(back->height, image.height) << label;
    for (std::int64_t y = 0; y < image.height; ++y)
        ASSERT_EQ(0, std::memcmp(back->at(0, y), image.pixels.data() + static_cast<std::size_t>(y) * image.stride,
                                 static_cast<std::size_t>(image.width) * 3))
            << label << " row " << y;
}

// Each band's first row is filtered against the real row above it, which
// lies in another band; one-row bands, a hundred bands on a narrow image and
// more workers than bands included.
TEST(PngWriter, BandsDrawnOneAtATimeDecodeToTheSameRows) {
    std::vector<std::int64_t> hundred;
    for (std::int64_t end = 3; end <= 300; end += 3) hundred.push_back(end);
    const struct {
        const char* name;
        std::int64_t width;
        std::size_t padding;
        std::vector<std::int64_t> ends;
        std::size_t workers;
    } cases[] = {
        {"one band", 5, 0, {9}, 1},
        {"one-row bands", 37, 0, {1, 2, 3, 10, 11, 50}, 2},
        {"uneven bands, padded rows", 300, 7, {7, 100, 101, 200}, 2},
        {"a hundred bands", 116, 0, hundred, 2},
        {"more workers than bands", 64, 0, {40, 80}, 8},
        {"one worker", 64, 1, {1, 40, 80}, 1},
    };
    for (const auto& c : cases) {
        const BandedImage image = bandedImage(c.width, c.padding, c.ends);
        std::atomic<int> calls{0};
        const std::optional<Bytes> png = encodePngRgbBands({image.width, image.height}, image.bands, image.stride,
                                                           c.workers, copyingSource(image, calls));
        expectPixels(png, image, c.name);
        EXPECT_EQ(calls.load(), static_cast<int>(c.ends.size())) << c.name;
    }
}

TEST(PngWriter, WholeImageBandsFilterAcrossTheirBoundaries) {
    const BandedImage image = bandedImage(513, 3, {1000});
    expectPixels(encodePngRgb(image.pixels.data(), {image.width, image.height}, image.stride), image, "513x1000");
}

// A band whose rows cannot be had, by failure or by lack of memory, gives
// nothing, and the bands still waiting are not fetched.
TEST(PngWriter, ABandThatCannotBeHadGivesNothing) {
    BandedImage image = bandedImage(40, 0, {10, 20, 30, 40, 50, 60, 70, 80});
    for (PngBand& band : image.bands) band.weight = 1;  // taken top to bottom
    for (const bool throws : {false, true}) {
        for (const std::size_t workers : {1u, 2u}) {
            std::atomic<int> calls{0};
            const PngBandSource draw = copyingSource(image, calls);
            const PngBandSource failing = [&](std::size_t index, PngBandBuffer& buffer) -> const std::uint8_t* {
                const std::uint8_t* rows = draw(index, buffer);
                if (index != 3) return rows;
                if (throws) throw std::bad_alloc();
                return nullptr;
            };
            const std::string label = std::string(throws ? "throws" : "fails") + ", workers " + std::to_string(workers);
            EXPECT_FALSE(encodePngRgbBands({image.width, image.height}, image.bands, image.stride, workers, failing))
                << label;
            // Alone, the worker stops at the failure; a second one may have
            // fetched any number of bands meanwhile.
            if (workers == 1) {
                EXPECT_EQ(calls.load(), 4) << label;
            }
        }
    }
}

TEST(PngWriter, BandsThatDoNotCoverTheRowsExactlyGiveNothing) {
    const BandedImage image = bandedImage(10, 0, {5, 10});
    std::atomic<int> calls{0};
    const PngBandSource source = copyingSource(image, calls);
    const struct {
        const char* name;
        std::vector<PngBand> bands;
    } cases[] = {
        {"no bands", {}},
        {"a row left out between", {{0, 4, 1}, {5, 10, 1}}},
        {"overlapping", {{0, 6, 1}, {5, 10, 1}}},
        {"short of the last row", {{0, 5, 1}, {5, 9, 1}}},
        {"beyond the last row", {{0, 5, 1}, {5, 11, 1}}},
        {"an empty band", {{0, 5, 1}, {5, 5, 1}, {5, 10, 1}}},
        {"not from the top", {{1, 10, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(encodePngRgbBands({10, 10}, c.bands, image.stride, 2, source)) << c.name;
    EXPECT_FALSE(encodePngRgbBands({10, 10}, image.bands, 29, 2, source)) << "rows narrower than the image";
    EXPECT_EQ(calls.load(), 0);
}

TEST(PngWriter, SizesOutsideTheFormatGiveNothing) {
    const std::uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(encodePngRgb(pixel, {0, 1}, 3));
    EXPECT_FALSE(encodePngRgb(pixel, {1, 0}, 3));
    EXPECT_FALSE(encodePngRgb(pixel, {std::int64_t{1} << 31, 1}, 3));
}

}  // namespace
}  // namespace pb
