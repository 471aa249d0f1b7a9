// SPDX-License-Identifier: Apache-2.0
#include "content/ImageReducer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pb {
namespace {

struct Reduced {
    PixelSize size;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return rgb.data() + static_cast<std::size_t>(y * size.width + x) * 3;
    }
};

template <typename Pixel>
Reduced reduce(PixelSize from, PixelSize to, bool opaque, Pixel pixel) {
    Reduced out{to, std::vector<std::uint8_t>(static_cast<std::size_t>(to.width * to.height) * 3, 0)};
    ImageReducer reducer(from, to, opaque, out.rgb.data(), static_cast<std::size_t>(to.width) * 3);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(from.width) * 4);
    for (std::int64_t y = 0; y < from.height; ++y) {
        EXPECT_FALSE(reducer.done());
        for (std::int64_t x = 0; x < from.width; ++x) {
            const std::array<std::uint8_t, 4> p = pixel(x, y);
            std::copy(p.begin(), p.end(), row.begin() + x * 4);
        }
        reducer.pushRow(row.data());
    }
    EXPECT_TRUE(reducer.done());
    return out;
}

// A linear ramp keeps its values under a symmetric filter, so each output
// pixel must carry the ramp's value at the centre of the area it covers. A
// box stage or filter that shifts the sampling grid shows up as an offset.
TEST(ImageReducer, KeepsTheGeometryOfTheReductionAtEveryBoxFactor) {
    const struct {
        std::int64_t from, to;
    } cases[] = {{255, 200}, {1000, 300}, {1021, 100}, {3001, 64}, {4096, 16}};
    for (const auto& c : cases) {
        const double slope = 255.0 / static_cast<double>(c.from - 1);
        auto ramp = [&](std::int64_t v) { return static_cast<std::uint8_t>(std::lround(static_cast<double>(v) * slope)); };
        const Reduced across = reduce({c.from, 3}, {c.to, 1}, true, [&](std::int64_t x, std::int64_t) {
            return std::array<std::uint8_t, 4>{ramp(x), 0, 0, 255};
        });
        const Reduced down = reduce({3, c.from}, {1, c.to}, true, [&](std::int64_t, std::int64_t y) {
            return std::array<std::uint8_t, 4>{0, ramp(y), 0, 255};
        });
        const double scale = static_cast<double>(c.from) / static_cast<double>(c.to);
        // Away from the edges, where the filter is cut off.
        for (std::int64_t j = 4; j < c.to - 4; ++j) {
            const double want = ((static_cast<double>(j) + 0.5) * scale - 0.5) * slope;
            EXPECT_NEAR(across.at(j, 0)[0], want, 1.0) << c.from << " -> " << c.to << " at " << j;
            EXPECT_NEAR(down.at(0, j)[1], want, 1.0) << c.from << " -> " << c.to << " at " << j;
        }
        EXPECT_EQ(ImageReducer::boxFactor(c.from, c.to) > 1, c.from >= 4 * c.to) << c.from << " -> " << c.to;
    }
}

// Transparent pixels must not lend their colour to the result: a fine mix of
// opaque red and fully transparent green is half-covering red over white.
TEST(ImageReducer, FiltersPremultipliedColourAndCompositesOverWhite) {
    for (PixelSize from : {PixelSize{64, 64}, PixelSize{600, 600}}) {
        const Reduced out = reduce(from, {16, 16}, false, [](std::int64_t x, std::int64_t y) {
            return (x + y) % 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255} : std::array<std::uint8_t, 4>{0, 255, 0, 0};
        });
        for (std::int64_t y = 2; y < 14; ++y)
            for (std::int64_t x = 2; x < 14; ++x) {
                EXPECT_EQ(out.at(x, y)[0], 255) << from.width;
                EXPECT_NEAR(out.at(x, y)[1], 128, 1) << from.width;
                EXPECT_NEAR(out.at(x, y)[2], 128, 1) << from.width;
            }
    }
}

TEST(ImageReducer, ExtraRowsAfterTheLastAreIgnored) {
    std::vector<std::uint8_t> out(4 * 2 * 3, 0);
    ImageReducer reducer({8, 4}, {4, 2}, true, out.data(), 4 * 3);
    std::vector<std::uint8_t> grey(8 * 4, 90);
    for (std::size_t x = 0; x < 8; ++x) grey[x * 4 + 3] = 255;
    for (int y = 0; y < 4; ++y) reducer.pushRow(grey.data());
    ASSERT_TRUE(reducer.done());
    std::vector<std::uint8_t> black(8 * 4, 0);
    for (std::size_t x = 0; x < 8; ++x) black[x * 4 + 3] = 255;
    reducer.pushRow(black.data());
    for (std::uint8_t v : out) EXPECT_EQ(v, 90);
}

}  // namespace
}  // namespace pb
