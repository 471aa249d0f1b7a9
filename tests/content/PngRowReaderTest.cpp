// SPDX-License-Identifier: Apache-2.0
#include "content/PngRowReader.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "PngFixtures.h"
#include "content/FileRead.h"

namespace pb {
namespace {

// Varied samples, so that every filter and every byte of a sample matters.
void noise(std::uint8_t* row, std::size_t bytes, std::int64_t y) {
    // Depends only on the position, so separate calls produce identical samples; the 16-bit
    // comparison below relies on that. For byte 8 of row 1, 8 * 31 + 17 = 265, XOR 1 is 264,
    // stored as 8.
    for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>((i * 31 + static_cast<std::size_t>(y) * 17) ^ (i >> 3));
}

// One stored form of a PNG. `opaque` is the answer expected from the reader, and for palette
// images it also decides whether the file gets alpha entries.
struct Layout {
    const char* name;
    int colorType;
    int bitDepth;
    bool interlaced;
    bool opaque;
};
void PrintTo(const Layout& c, std::ostream* os) { *os << c.name; }

class PngRowReaderLayouts : public ::testing::TestWithParam<Layout> {};

// libpng's simplified reader is the reference for what each stored layout means as RGBA.
TEST_P(PngRowReaderLayouts, RowsMatchTheReferenceDecoder) {
    const Layout& l = GetParam();
    // With 37 pixels, rows of less than 8 bits per pixel end inside a byte: at 1 bit, 37 bits
    // leave 3 of the fifth byte unused.
    test::PngSpec spec = test::pngSpec(37, 23, l.colorType, l.bitDepth, l.interlaced);
    if (l.colorType == PNG_COLOR_TYPE_PALETTE) {
        // Defines every index that the bit depth can express, because the noise may produce any of
        // them.
        for (int i = 0; i < (1 << l.bitDepth); ++i)
            spec.palette.push_back({static_cast<std::uint8_t>(i * 37), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 11)});
        if (!l.opaque) spec.paletteAlpha = {0, 128, 255, 64};
    }
    const int channels = l.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : l.colorType == PNG_COLOR_TYPE_RGB     ? 3
                         : l.colorType == PNG_COLOR_TYPE_GA      ? 2
                                                                 : 1;
    // Bits are rounded up to whole bytes: grey1 needs (37 + 7) / 8 = 5 bytes, rgb16 needs 37 * 48
    // / 8 = 222.
    const std::size_t rowBytes = (37 * static_cast<std::size_t>(channels * l.bitDepth) + 7) / 8;
    const Bytes png = test::encodePng(spec, [&](std::int64_t y, std::uint8_t* row) {
        if (l.bitDepth != 16) return noise(row, rowBytes, y);
        // For 16 bits, the front half of the row is filled with 8-bit samples, which are then
        // doubled in place. The loop runs from the end because going forward would overwrite
        // samples not yet read: the first step already writes byte 1.
        noise(row, rowBytes / 2, y);
        for (std::size_t i = rowBytes / 2; i-- > 0;) row[2 * i] = row[2 * i + 1] = row[i];
    });
    ASSERT_FALSE(png.empty());
    // The simplified reader takes 16-bit files as linear light; the same samples
    // stored in 8 bits (v × 257 is v in 16 bits) give the reference instead.
    test::PngSpec spec8 = spec;
    // Layouts of 8 bits or fewer keep their depth, so their reference is simply the same image
    // encoded again.
    spec8.bitDepth = std::min(l.bitDepth, 8);
    const Bytes png8 = test::encodePng(spec8, [&](std::int64_t y, std::uint8_t* row) {
        noise(row, l.bitDepth == 16 ? rowBytes / 2 : rowBytes, y);
    });
    const std::optional<test::Image> want = test::decodeRgba(png8);
    ASSERT_TRUE(want);

    // Asked before any reader exists, so the size has to come from the file's bytes alone.
    EXPECT_EQ(pngPixelSize(png.span()), (PixelSize{37, 23}));
    PngRowReader reader(png.span());
    ASSERT_TRUE(reader.start());
    EXPECT_EQ(reader.size(), (PixelSize{37, 23}));
    EXPECT_EQ(reader.opaque(), l.opaque);
    std::vector<std::uint8_t> row(37 * 4);
    for (std::int64_t y = 0; y < 23; ++y) {
        ASSERT_TRUE(reader.readRow(row.data())) << y;
        for (std::int64_t x = 0; x < 37; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(row[static_cast<std::size_t>(x * 4 + c)], want->at(x, y)[c], 0)
                    << "pixel " << x << "," << y << " channel " << c;
    }
    EXPECT_FALSE(reader.readRow(row.data()));
}

INSTANTIATE_TEST_SUITE_P(
    StoredLayouts, PngRowReaderLayouts,
    ::testing::Values(Layout{"rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
                      Layout{"rgb8", PNG_COLOR_TYPE_RGB, 8, false, true},
                      Layout{"rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
                      Layout{"rgb16", PNG_COLOR_TYPE_RGB, 16, false, true},
                      Layout{"grey1", PNG_COLOR_TYPE_GRAY, 1, false, true},
                      Layout{"grey4", PNG_COLOR_TYPE_GRAY, 4, false, true},
                      Layout{"grey8", PNG_COLOR_TYPE_GRAY, 8, false, true},
                      Layout{"greyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
                      Layout{"greyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false},
                      Layout{"palette2", PNG_COLOR_TYPE_PALETTE, 2, false, true},
                      Layout{"palette2WithAlpha", PNG_COLOR_TYPE_PALETTE, 2, false, false},
                      Layout{"palette8", PNG_COLOR_TYPE_PALETTE, 8, false, true},
                      Layout{"interlacedRgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false},
                      Layout{"interlacedGrey2", PNG_COLOR_TYPE_GRAY, 2, true, true}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });

TEST(PngRowReader, SizeComesFromTheHeaderWithoutDecodingPixels) {
    // The pixel data would decode to 40 GB, and is not even there.
    const Bytes huge = test::rawPng({{"IHDR", test::ihdrPayload(100000, 100000, 8, 6)}, {"IDAT", "x"}, {"IEND", ""}});
    EXPECT_EQ(pngPixelSize(huge.span()), (PixelSize{100000, 100000}));
    PngRowReader reader(huge.span());
    // Starting succeeds on the header; the bad pixel data shows only when a row is requested.
    ASSERT_TRUE(reader.start());
    std::vector<std::uint8_t> row(100000 * 4);
    EXPECT_FALSE(reader.readRow(row.data()));
    // The second call checks that a failed reader goes on failing.
    EXPECT_FALSE(reader.readRow(row.data()));
}

TEST(PngRowReader, RefusesDataThatIsNotAPngHeader) {
    const Bytes valid = test::solidPng(10, 10, {1, 2, 3, 255});
    // PNG has no bit depth of 3, so this header is complete but invalid.
    const Bytes badDepth = test::rawPng({{"IHDR", test::ihdrPayload(10, 10, 3, 2)}, {"IEND", ""}});
    // In order: nothing, one byte less than the 8-byte signature, another format, a header cut
    // after its height field (8 + 4 + 4 + 4 + 4 = 24 bytes) and the impossible bit depth.
    for (const std::string& data : {std::string(), std::string(valid.view().substr(0, 7)),
                                    std::string("GIF89a........................."), std::string(valid.view().substr(0, 24)),
                                    std::string(badDepth.view())}) {
        const Bytes bytes(data);
        EXPECT_FALSE(pngPixelSize(bytes.span())) << data.size();
        PngRowReader reader(bytes.span());
        EXPECT_FALSE(reader.start()) << data.size();
    }
    EXPECT_EQ(pngPixelSize(valid.span()), (PixelSize{10, 10}));
}

// Kilobytes of the mapping at `address` resident in this process.
long residentKb(const void* address) {
    // Each mapping in smaps opens with its address range in hexadecimal, followed by lines of
    // figures. `address` must be the very start of the mapping, as only the start is compared; if
    // none matches, the result is -1.
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    // The trailing dash makes the whole start address match, not merely the beginning of a longer
    // one.
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(address));
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // The first "Rss:" line after the matching range belongs to that mapping. stol skips the
        // padding and stops before the unit.
        if (line.rfind(start, 0) == 0) inside = true;
        else if (inside && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
    }
    return -1;
}

TEST(PngRowReader, AMappedScreenshotIsLetGoAsItIsRead) {
    std::mt19937 random(5);
    // Large enough that the page cache's large folios, which a fault maps
    // whole, are small beside it.
    constexpr int side = 1500;
    test::PngSpec spec = test::pngSpec(side, side, PNG_COLOR_TYPE_RGB_ALPHA, 8);
    const Bytes png = test::encodePng(spec, [&](std::int64_t, std::uint8_t* row) {
        for (int i = 0; i < side * 4; ++i) row[i] = static_cast<std::uint8_t>(random());
    });
    // The samples alone are 1500 * 1500 * 4 = 9,000,000 bytes, just above this bound of 8,388,608,
    // so the check fails if the noise compresses noticeably.
    ASSERT_GT(png.size(), std::size_t{8} << 20) << "noise does not compress";
    // A writable array, because mkstemp replaces the X characters in place.
    char name[] = "/tmp/pb-mapped-png-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, png.data(), png.size()), static_cast<ssize_t>(png.size()));
    ::close(fd);
    // The name is removed as soon as the file is open, so nothing stays in /tmp if a later
    // assertion ends the test. The contents remain readable through the mapping.
    auto opened = MappedFile::open(name);
    ::unlink(name);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const MappedFile>>(opened));
    const Bytes mapped = std::get<std::shared_ptr<const MappedFile>>(opened)->bytes();

    // Both readers go through the same PNG in step; the one on ordinary memory supplies the rows
    // that the mapped one must match.
    PngRowReader fromFile(mapped);
    PngRowReader fromMemory(png.span());
    ASSERT_TRUE(fromFile.start());
    ASSERT_TRUE(fromMemory.start());
    std::vector<std::uint8_t> a(side * 4), b(side * 4);
    long mostResident = 0;
    for (int y = 0; y < side; ++y) {
        ASSERT_TRUE(fromFile.readRow(a.data())) << y;
        ASSERT_TRUE(fromMemory.readRow(b.data())) << y;
        ASSERT_EQ(a, b) << "row " << y << " differs once pages behind it were let go";
        // Sampled every 100 rows, since each reading parses the whole smaps file.
        if (y % 100 == 0) mostResident = std::max(mostResident, residentKb(mapped.data()));
    }
    EXPECT_GE(mostResident, 0) << "mapping not found in smaps";
    // At the last sample, row 1400 of 1500, over nine tenths of the file has been consumed. Had
    // the pages stayed resident, the figure would be far above half its size.
    EXPECT_LT(mostResident, static_cast<long>(png.size() / 1024 / 2)) << "of a " << png.size() / 1024 << " kB file";
}

}  // namespace
}  // namespace pb
