// SPDX-License-Identifier: Apache-2.0
#include "content/PngRowFilter.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "PngFixtures.h"
#include "content/PngRowReader.h"

namespace pb {
namespace {

// Rows with runs, ramps and noise: each filter wins on some of them.
std::vector<std::vector<std::uint8_t>> sampleRows(std::size_t bytes) {
    // The generator is seeded anew on each call, so equal lengths give equal rows and a failure
    // can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<std::uint8_t>> rows;
    // Kinds 0 and 1 are constant, 2 rises by one per byte, 3 climbs by 40 every seven bytes and
    // wraps (byte 49 is 280 - 256 = 24), and 4 and 5 are noise.
    for (int kind = 0; kind < 6; ++kind) {
        std::vector<std::uint8_t> row(bytes);
        for (std::size_t i = 0; i < bytes; ++i)
            row[i] = kind == 0   ? 0
                     : kind == 1 ? 255
                     : kind == 2 ? static_cast<std::uint8_t>(i)
                     : kind == 3 ? static_cast<std::uint8_t>(i / 7 * 40)
                                 : static_cast<std::uint8_t>(random());
        rows.push_back(std::move(row));
    }
    return rows;
}

TEST(PngRowFilter, EveryRowComesBackFromItsFilteredForm) {
    for (const std::size_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
        // One pixel, a few pixels and a long row, each a whole number of pixels. The middle length
        // is 5 * bpp + 3 rounded down: for bpp 4, 23 - 3 = 20 bytes. 480 is divisible by every bpp
        // in the list.
        for (const std::size_t bytes : {bpp, bpp * 5 + 3 - (bpp * 5 + 3) % bpp, std::size_t{480}}) {
            const auto rows = sampleRows(bytes);
            const std::vector<std::uint8_t> zero(bytes, 0);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                // Against the zero row above the first row and against each other sample.
                for (const std::vector<std::uint8_t>* above : {&zero, &rows[(r + 1) % rows.size()]}) {
                    // The first byte receives the filter type and the rest the filtered row, as
                    // PNG stores it.
                    std::vector<std::uint8_t> filtered(bytes + 1);
                    filterRow(rows[r].data(), above->data(), bytes, bpp, filtered.data());
                    // `filterRow` is held to two of PNG's types, 1 (Sub) and 2 (Up).
                    EXPECT_TRUE(filtered[0] == 1 || filtered[0] == 2) << int(filtered[0]);
                    // Unfiltering works in place: the bytes after the type are replaced by the
                    // restored row, which the next check reads from the same buffer.
                    ASSERT_TRUE(unfilterRow(filtered[0], filtered.data() + 1, above->data(), bytes, bpp));
                    EXPECT_EQ(std::vector<std::uint8_t>(filtered.begin() + 1, filtered.end()), rows[r])
                        << "bpp " << bpp << " bytes " << bytes << " row " << r;
                }
            }
        }
    }
}

TEST(PngRowFilter, UnknownFilterTypesAreRefused) {
    std::vector<std::uint8_t> row(12, 1), above(12, 2);
    // PNG defines types 0 to 4, so 5 is the first value outside the range and 255 the last that a
    // byte can hold.
    for (const std::uint8_t type : {5, 6, 255}) EXPECT_FALSE(unfilterRow(type, row.data(), above.data(), 12, 3));
}

// `filters` is a libpng filter mask handed to the encoder, and `colorType` must be RGB or RGBA,
// the two types the test computes its channels for.
struct FilterCase {
    const char* name;
    int colorType;
    int filters;
};
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class PngRowFilterAgainstLibpng : public ::testing::TestWithParam<FilterCase> {};

// Each filter forced on libpng's encoder, read back through the reader's own
// unfiltering and compared with libpng's decoding of the same file.
TEST_P(PngRowFilterAgainstLibpng, ReaderRowsMatchLibpng) {
    const FilterCase& c = GetParam();
    const std::int64_t width = 61, height = 29;
    test::PngSpec spec = test::pngSpec(width, height, c.colorType, 8);
    spec.filters = c.filters;
    const std::size_t channels = c.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    std::mt19937 random(11);
    // Every third row is noise and the rest are slopes, so the filters that use the row above meet
    // both similar and unrelated neighbours.
    const Bytes png = test::encodePng(spec, [&](std::int64_t y, std::uint8_t* row) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(width) * channels; ++i)
            row[i] = static_cast<std::uint8_t>(y % 3 == 0 ? random() : (i * 5 + static_cast<std::size_t>(y) * 9) / 4);
    });
    const std::optional<test::Image> want = test::decodeRgba(png);
    ASSERT_TRUE(want);
    PngRowReader reader(png.span());
    ASSERT_TRUE(reader.start());
    // Four bytes per pixel even for RGB files: the reader hands out RGBA, so the alpha it fills in
    // is compared as well.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
    for (std::int64_t y = 0; y < height; ++y) {
        ASSERT_TRUE(reader.readRow(row.data())) << y;
        ASSERT_EQ(0, std::memcmp(row.data(), want->at(0, y), row.size())) << "row " << y;
    }
    // Once all rows are read, a further call must report failure and not repeat a row.
    EXPECT_FALSE(reader.readRow(row.data()));
}

// All but the last case allow a single filter type, so each one's unfiltering is exercised by
// itself; the last lets libpng choose among them row by row.
INSTANTIATE_TEST_SUITE_P(
    Filters, PngRowFilterAgainstLibpng,
    ::testing::Values(FilterCase{"rgbNone", PNG_COLOR_TYPE_RGB, PNG_FILTER_NONE},
                      FilterCase{"rgbSub", PNG_COLOR_TYPE_RGB, PNG_FILTER_SUB},
                      FilterCase{"rgbUp", PNG_COLOR_TYPE_RGB, PNG_FILTER_UP},
                      FilterCase{"rgbAverage", PNG_COLOR_TYPE_RGB, PNG_FILTER_AVG},
                      FilterCase{"rgbPaeth", PNG_COLOR_TYPE_RGB, PNG_FILTER_PAETH},
                      FilterCase{"rgbaNone", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_NONE},
                      FilterCase{"rgbaSub", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_SUB},
                      FilterCase{"rgbaUp", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_UP},
                      FilterCase{"rgbaAverage", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_AVG},
                      FilterCase{"rgbaPaeth", PNG_COLOR_TYPE_RGB_ALPHA, PNG_FILTER_PAETH},
                      FilterCase{"rgbaAdaptive", PNG_COLOR_TYPE_RGB_ALPHA, PNG_ALL_FILTERS}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pb
