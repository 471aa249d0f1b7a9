// SPDX-License-Identifier: Apache-2.0
#include "content/PreviewLayout.h"

#include <gtest/gtest.h>

#include <random>

namespace pb {
namespace {

// Checks how previewLayout stacks images from top to bottom on one canvas, scaled down to fit 1600
// pixels of width and 8192 of height, centred, with gaps of 8 pixels. A table of cases feeds one
// parameterised test that pins the exact canvas and rectangles, rounding included. The tests after
// it cover refused input and, on random sizes, the rules that hold whatever the exact result is.
struct LayoutCase {
    const char* name;
    std::vector<PixelSize> sizes;
    PixelSize canvas;
    std::vector<PreviewRect> rects;  // x, y from the top, width, height
};
// GoogleTest finds this by argument-dependent lookup, so a failure shows the case's name instead
// of a dump of its bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class PreviewLayoutCases : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(PreviewLayoutCases, CanvasAndPlacementsAreExact) {
    const LayoutCase& c = GetParam();
    const std::optional<PreviewLayout> layout = previewLayout(c.sizes);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->canvas, c.canvas);
    EXPECT_EQ(layout->rects, c.rects);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PreviewLayoutCases,
    ::testing::Values(
        // Scales 1600/3000 and 1.0; the second image starts 1066 + 8 pixels down.
        LayoutCase{"WideAndNarrow", {{3000, 2000}, {1200, 800}}, {1600, 1874},
                   {{0, 0, 1600, 1066}, {200, 1074, 1200, 800}}},
        // 2156 × (1600/2156) is just below 1600 in double precision and truncates.
        LayoutCase{"TruncationBelowTheLimit", {{2156, 1000}, {800, 600}}, {1599, 1350},
                   {{0, 0, 1599, 742}, {399, 750, 800, 600}}},
        // Fit factor 8173/15000 applies to all three.
        LayoutCase{"HeightLimit", {{1000, 5000}, {1000, 5000}, {1000, 5000}}, {544, 8188},
                   {{0, 0, 544, 2724}, {0, 2732, 544, 2724}, {0, 5464, 544, 2724}}},
        // Fit factor 8182/100010; the small image keeps the minimum of one pixel.
        LayoutCase{"MinimumOnePixel", {{1000, 100000}, {10, 10}}, {81, 8190},
                   {{0, 0, 81, 8181}, {40, 8189, 1, 1}}},
        // Narrower images are never enlarged, only centred.
        LayoutCase{"NoEnlargement", {{800, 600}, {1920, 1080}}, {1600, 1508},
                   {{400, 0, 800, 600}, {0, 608, 1600, 900}}},
        LayoutCase{"OddDifferenceLeavesTheExtraPixelRight", {{11, 4}, {4, 4}}, {11, 16},
                   {{0, 0, 11, 4}, {3, 12, 4, 4}}},
        LayoutCase{"SingleImageIsLaidOutToo", {{3200, 100}}, {1600, 50}, {{0, 0, 1600, 50}}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// One side that is zero or negative refuses the whole list, wherever the image stands in it.
TEST(PreviewLayout, RefusesAnEmptyListAndSizesThatAreNotPositive) {
    EXPECT_FALSE(previewLayout({}));
    EXPECT_FALSE(previewLayout({{100, 100}, {0, 100}}));
    EXPECT_FALSE(previewLayout({{100, 0}, {100, 100}}));
    EXPECT_FALSE(previewLayout({{100, 100}, {-5, 100}}));
}

// The seed is fixed, but standard libraries may map it to different sizes, so only properties are
// checked. With 500 images the gaps alone take 499 × 8 = 3992 rows, which leaves 4200 for the
// images.
TEST(PreviewLayout, StaysWithinTheLimitsWithExactGapsForManyImages) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::int64_t> side(1, 40000);
    for (std::size_t n : {2u, 3u, 17u, 100u, 500u}) {
        std::vector<PixelSize> sizes;
        for (std::size_t i = 0; i < n; ++i) sizes.push_back({side(random), side(random)});
        const std::optional<PreviewLayout> layout = previewLayout(sizes);
        ASSERT_TRUE(layout);
        EXPECT_LE(layout->canvas.width, 1600);
        EXPECT_LE(layout->canvas.height, 8192);
        std::int64_t top = 0;
        for (const PreviewRect& r : layout->rects) {
            EXPECT_EQ(r.y, top);
            EXPECT_GE(r.width, 1);
            EXPECT_GE(r.height, 1);
            // Integer division puts the odd pixel on the right: 11 - 4 = 7 gives x = 3.
            EXPECT_EQ(r.x, (layout->canvas.width - r.width) / 2);
            top += r.height + 8;
        }
        // The loop adds a gap after the last image too, which is taken off here.
        EXPECT_EQ(top - 8, layout->canvas.height) << n << " images";
    }
}

}  // namespace
}  // namespace pb
