// SPDX-License-Identifier: Apache-2.0
#include "content/PngPreview.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>

#include "PngFixtures.h"
#include "content/PreviewLayout.h"

// The largest single request made through operator new, to show that no
// image is ever allocated at its full decoded size. ThreadSanitizer's runtime
// brings its own operator new, which cannot be replaced beside it.
#if defined(__SANITIZE_THREAD__)
#define PB_TRACK_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature query sits in its own nested #if because a preprocessor without __has_feature could
// not parse the call, even behind a defined() test in the same expression.
#define PB_TRACK_ALLOCATIONS 0
#endif
#endif
#ifndef PB_TRACK_ALLOCATIONS
// Reached when no branch above has decided, so tracking is on by default. With 0 the replacements
// below drop out and the tests skip their checks on allocation size.
#define PB_TRACK_ALLOCATIONS 1
#endif

// Sanitizers add shadow memory and hold freed memory back: how much stays
// resident is measured on plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PB_PLAIN_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PB_PLAIN_MEMORY 0
#endif
#endif
#ifndef PB_PLAIN_MEMORY
#define PB_PLAIN_MEMORY 1
#endif

// A high-water mark of one request's size, not a running total. It stands outside the #if so that
// tests can reset and read it in either kind of build, and it is atomic because allocations can
// come from several threads at once. Its constant initialisation makes it usable by allocations
// that run before main.
std::atomic<std::size_t> largestAllocation{0};

#if PB_TRACK_ALLOCATIONS

namespace {
void* allocate(std::size_t size) noexcept {
    // Relaxed order is enough, since the number itself is all that is shared and no other data is
    // published through it.
    std::size_t seen = largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this size is stored or another
    // thread has recorded one at least as large. With seen 100 and size 300, if another thread
    // stores 500 first, `seen` becomes 500 and the loop stops without lowering the mark.
    while (size > seen && !largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
    // malloc(0) may return null, which the callers would take for exhausted memory, while operator
    // new has to return a real pointer for a size of zero. One byte is requested instead.
    return std::malloc(size == 0 ? 1 : size);
}
// Turns the null of `allocate` into the exception that the throwing forms of operator new must
// raise; the nothrow forms pass the null on as it is.
void* allocateOrThrow(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Every unaligned form is replaced, so that each allocation and its release go
// through the same pair of functions.
void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
// Memory from the forms above comes from malloc, so each form of delete has to end in free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size, as free finds the extent of the block itself.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The language calls the nothrow forms of delete when a constructor throws inside a nothrow new
// expression.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

namespace pb {
namespace {

using test::Rgba;

// Indexed by an image's position in the list. `expectStack` expects rectangle i in palette[i], so
// a test that uses it must draw its images in this order and have no more than four of them. No
// entry is white, so an image cannot be mistaken for the background.
const std::vector<Rgba> palette = {
    {200, 30, 60, 255}, {20, 140, 220, 255}, {40, 160, 70, 255}, {90, 60, 10, 255}};

// Checks every pixel of the combined image: image i's rectangle holds its solid
// colour, everything else (gaps, margins beside narrower images) is white.
void expectStack(const Bytes& png, PixelSize canvas, const std::vector<PreviewRect>& rects) {
    // A failed ASSERT leaves only this function; the calling test carries on after it.
    const std::optional<test::Image> image = test::decodeRgb(png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, canvas.width);
    ASSERT_EQ(image->height, canvas.height);
    // Maps each canvas pixel to the index of the image that covers it, with -1 for background. The
    // rectangles must lie inside the canvas, because the indexes computed from them are not
    // checked.
    std::vector<int> owner(static_cast<std::size_t>(canvas.width * canvas.height), -1);
    for (std::size_t i = 0; i < rects.size(); ++i)
        for (std::int64_t y = rects[i].y; y < rects[i].y + rects[i].height; ++y)
            for (std::int64_t x = rects[i].x; x < rects[i].x + rects[i].width; ++x)
                owner[static_cast<std::size_t>(y * canvas.width + x)] = static_cast<int>(i);
    // Every wrong pixel is counted but only the first five are described, so a misplaced image
    // does not print a line for each of its pixels. The total is checked at the end.
    std::size_t wrong = 0;
    for (std::int64_t y = 0; y < canvas.height; ++y)
        for (std::int64_t x = 0; x < canvas.width; ++x) {
            const int i = owner[static_cast<std::size_t>(y * canvas.width + x)];
            const Rgba want = i < 0 ? Rgba{255, 255, 255, 255} : palette[static_cast<std::size_t>(i)];
            const std::uint8_t* got = image->at(x, y);
            if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                if (++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(got[0]) << "," << int(got[1]) << ","
                                  << int(got[2]) << (i < 0 ? ", expected white" : ", expected image colour");
            }
        }
    EXPECT_EQ(wrong, 0u);
}

// One layout example: `sizes` are the source images from top to bottom, `canvas` and `rects` the
// expected result, with rects[i] belonging to sizes[i].
struct StackCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // characters that are valid in an identifier.
    const char* name;
    std::vector<PixelSize> sizes;
    PixelSize canvas;
    std::vector<PreviewRect> rects;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StackCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class PngPreviewStack : public ::testing::TestWithParam<StackCase> {};

TEST_P(PngPreviewStack, DrawsEachImageIntoItsRectangleOnWhite) {
    const StackCase& c = GetParam();
    std::vector<Bytes> images;
    for (std::size_t i = 0; i < c.sizes.size(); ++i)
        images.push_back(test::solidPng(c.sizes[i].width, c.sizes[i].height, palette[i]));
    // The images are passed as encoded files, so this runs decoding, scaling, stacking and
    // encoding together.
    const std::optional<Bytes> png = pngPreview(images);
    ASSERT_TRUE(png);
    expectStack(*png, c.canvas, c.rects);
}

// Heights are truncated and images sit 8 rows apart, centred. In WideAndNarrow, 3000 x 2000
// shrinks to 1600 wide and 2000 * 1600 / 3000 = 1066 high; the second image starts at 1066 + 8 =
// 1074, at x = (1600 - 1200) / 2 = 200, and ends the canvas at 1874. In TruncationBelowTheLimit
// the canvas takes the truncated width 1599, and (1599 - 800) / 2 gives 399. In the last case (11
// - 4) / 2 = 3 columns stay on the left and 4 on the right.
INSTANTIATE_TEST_SUITE_P(
    Examples, PngPreviewStack,
    ::testing::Values(StackCase{"WideAndNarrow", {{3000, 2000}, {1200, 800}}, {1600, 1874},
                                {{0, 0, 1600, 1066}, {200, 1074, 1200, 800}}},
                      StackCase{"TruncationBelowTheLimit", {{2156, 1000}, {800, 600}}, {1599, 1350},
                                {{0, 0, 1599, 742}, {399, 750, 800, 600}}},
                      StackCase{"HeightLimit", {{1000, 5000}, {1000, 5000}, {1000, 5000}}, {544, 8188},
                                {{0, 0, 544, 2724}, {0, 2732, 544, 2724}, {0, 5464, 544, 2724}}},
                      StackCase{"NoEnlargement", {{800, 600}, {1920, 1080}}, {1600, 1508},
                                {{400, 0, 800, 600}, {0, 608, 1600, 900}}},
                      StackCase{"OddDifferenceLeavesTheExtraPixelRight", {{11, 4}, {4, 4}}, {11, 16},
                                {{0, 0, 11, 4}, {3, 12, 4, 4}}}),
    [](const ::testing::TestParamInfo<StackCase>& info) { return std::string(info.param.name); });

// On Linux ru_maxrss is in kilobytes and is the peak over the life of the process. It never falls,
// so the difference between two calls shows only growth beyond the highest level reached before
// the first.
long peakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Above or below a small one: first or last of the bands.
TEST(PngPreview, ReducesAVeryTallImageWithoutHoldingItWhole) {
    // Decoded whole, the tall image alone would take 400 MB.
    const PixelSize tall{1000, 100000};
    // At the scale that brings 100000 rows down to 8181, ten pixels would be less than one; the
    // expected size of 1 x 1 shows that a side does not vanish.
    const PixelSize small{10, 10};
    // In the first case the tall image ends at row 8181, the gap takes 8 rows and the small image
    // fills row 8189, for 8190 rows in all. In the second the small image fills row 0, and 1 + 8
    // puts the tall one at row 9. The single pixel is centred at (81 - 1) / 2 = 40.
    const struct {
        std::vector<PixelSize> sizes;
        std::vector<PreviewRect> rects;
    } cases[] = {
        {{tall, small}, {{0, 0, 81, 8181}, {40, 8189, 1, 1}}},
        {{small, tall}, {{40, 0, 1, 1}, {0, 9, 81, 8181}}},
    };
    for (const auto& c : cases) {
        std::vector<Bytes> images;
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            images.push_back(test::solidPng(c.sizes[i].width, c.sizes[i].height, palette[i]));
        // Taken after the fixtures are encoded, so that their memory belongs to the starting level
        // and not to the growth.
        const long before = peakRssKb();
        largestAllocation = 0;
        const std::optional<Bytes> png = pngPreview(images);
        // Both readings are copied before `expectStack` runs, since its decoded image and owner
        // table are large allocations of their own.
        const std::size_t largest = largestAllocation;
        const long grown = peakRssKb() - before;
        ASSERT_TRUE(png);
        expectStack(*png, {81, 8190}, c.rects);
        EXPECT_LT(grown, 32 * 1024) << "peak memory grew by " << grown << " kB";
        // Without tracking the mark stays at zero and the comparison would say nothing.
        if (PB_TRACK_ALLOCATIONS) {
            EXPECT_LT(largest, std::size_t{4} << 20) << "largest allocation " << largest << " bytes";
        }
    }
}

// Unscaled images, each with rows unlike white at its top and bottom edges:
// every pixel must land where the layout puts it, whichever band holds it.
TEST(PngPreview, EdgeRowsOfEveryImageSurviveTheBands) {
    // The fixed seed makes a failure repeat with the same pixels. Images and sizes draw from this
    // one generator, so adding or reordering draws changes everything after them.
    std::mt19937 random(17);
    // Builds tightly packed RGB rows. The first row is tested first, so an image one row high is
    // all black; the stripes alternate between 0 and 30 by column and row, which makes a shift by
    // one pixel in either direction visible.
    auto noiseImage = [&](std::int64_t width, std::int64_t height) {
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width * height * 3));
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t i = 0; i < width * 3; ++i)
                // Black on top, noise at the bottom, dark stripes between.
                pixels[static_cast<std::size_t>(y * width * 3 + i)] = static_cast<std::uint8_t>(
                    y == 0 ? 0 : y + 1 == height ? random() : (i / 3 + y) % 2 * 30);
        return pixels;
    };
    // Includes a single pixel and an image of only two rows, where the edge rows are all there is.
    std::vector<PixelSize> fewSizes = {{300, 120}, {290, 41}, {1, 1}, {300, 2}, {57, 90}};
    std::vector<PixelSize> manySizes;
    std::uniform_int_distribution<std::int64_t> side(1, 70);
    // Widths run from 47 to 116 and heights from 1 to 70. Even at the greatest height, 100 * 70
    // rows and 99 gaps of 8 make 7792 rows, few enough to be laid out unscaled.
    for (int i = 0; i < 100; ++i) manySizes.push_back({side(random) + 46, side(random)});
    for (const auto& sizes : {fewSizes, manySizes}) {
        const std::optional<PreviewLayout> layout = previewLayout(sizes);
        ASSERT_TRUE(layout);
        // Filled with white first, so that gaps and side margins are part of the expected image
        // and are compared too.
        std::vector<std::uint8_t> want(static_cast<std::size_t>(layout->canvas.width * layout->canvas.height * 3), 255);
        std::vector<Bytes> images;
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            // The expected picture takes its positions from the layout itself; this test checks
            // that the drawing agrees with them, not that the positions are right.
            const PreviewRect& r = layout->rects[i];
            ASSERT_EQ((PixelSize{r.width, r.height}), sizes[i]) << "laid out unscaled";
            const std::vector<std::uint8_t> pixels = noiseImage(r.width, r.height);
            for (std::int64_t y = 0; y < r.height; ++y)
                std::memcpy(&want[static_cast<std::size_t>(((r.y + y) * layout->canvas.width + r.x) * 3)],
                            &pixels[static_cast<std::size_t>(y * r.width * 3)], static_cast<std::size_t>(r.width * 3));
            images.push_back(test::encodePng(test::pngSpec(r.width, r.height, PNG_COLOR_TYPE_RGB, 8),
                                             [&](std::int64_t y, std::uint8_t* row) {
                                                 std::memcpy(row, &pixels[static_cast<std::size_t>(y * r.width * 3)],
                                                             static_cast<std::size_t>(r.width * 3));
                                             }));
        }
        const std::optional<Bytes> png = pngPreview(images);
        ASSERT_TRUE(png) << sizes.size() << " images";
        const std::optional<test::Image> got = test::decodeRgb(*png);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->width, layout->canvas.width);
        ASSERT_EQ(got->height, layout->canvas.height);
        // Whole canvas rows are compared, so stray bytes in a margin or gap fail as surely as
        // wrong image pixels.
        const std::size_t rowBytes = static_cast<std::size_t>(got->width * 3);
        for (std::int64_t y = 0; y < got->height; ++y)
            ASSERT_EQ(0, std::memcmp(got->at(0, y), &want[static_cast<std::size_t>(y) * rowBytes], rowBytes))
                << sizes.size() << " images, row " << y;
    }
}

// The most memory resident at once since `reset`, and what is resident now, in kB.
void resetPeakResidentKb() {
    // Writing 5 to clear_refs makes Linux reset the process's resident peak, VmHWM, to its current
    // level. The temporary stream is flushed and closed at the end of the statement, so the reset
    // has happened on return.
    std::ofstream("/proc/self/clear_refs") << "5";
}
// `field` is the line's prefix including its colon, such as "VmRSS:". atol skips the blanks after
// it and stops at the unit. A field that is not found, or a file that cannot be read, gives -1.
long residentKb(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Only a band per worker is held at a time, never the canvas: ten images of
// 1600 x 600 make a 29 MB canvas of 3 MB bands.
TEST(PngPreview, HoldsNoMoreThanABandPerWorker) {
    if (!PB_PLAIN_MEMORY) GTEST_SKIP() << "resident memory is not the program's own under a sanitizer";
    std::vector<Bytes> images;
    // Ten images share four colours, so the index wraps; the colours are not checked here.
    for (std::size_t i = 0; i < 10; ++i) images.push_back(test::solidPng(1600, 600, palette[i % palette.size()]));
    // 10 * 600 rows and 9 gaps of 8 make 6072 rows of 4800 bytes, or 28462 kB.
    const long canvasKb = 1600L * (10 * 600 + 9 * 8) * 3 / 1024;
    // A band here is one image and one gap: 608 rows of 4800 bytes, or 2850 kB. The allowance
    // below comes to 2 * (2850 + 1024) + 1024 = 8772 kB, under a third of the canvas, so holding
    // the whole canvas would exceed it clearly.
    const long bandKb = 1600L * (600 + 8) * 3 / 1024;
    // Each of the two workers holds its band's rows and its compressor's
    // state (under a megabyte); a megabyte more is left for the decoders.
    const long allowedKb = 2 * (bandKb + 1024) + 1024;
    // Must come after the fixtures are built and before the starting level is read; otherwise the
    // peak from encoding them could be counted as the preview's.
    resetPeakResidentKb();
    const long before = residentKb("VmRSS:");
    const std::optional<Bytes> png = pngPreview(images);
    // The peak is read directly after the call, before any check can allocate.
    const long grown = residentKb("VmHWM:") - before;
    ASSERT_TRUE(png);
    // Fails if /proc gave no reading, as the difference would then mean nothing.
    ASSERT_GT(before, 0);
    EXPECT_LT(grown, allowedKb) << "resident memory grew by " << grown << " kB; the canvas has " << canvasKb << " kB";
}

TEST(PngPreview, ASingleBufferComesBackByteForByte) {
    // Text that is no PNG still comes back, which shows that a lone buffer is not decoded.
    const Bytes notAnImage(std::string("not an image at all"));
    EXPECT_EQ(pngPreview({notAnImage}), notAnImage);
    // Wider than the 1600 pixels to which a stack reduces such an image, yet it is expected back
    // unscaled.
    const Bytes png = test::solidPng(3000, 2000, palette[0]);
    EXPECT_EQ(pngPreview({png}), png);
}

TEST(PngPreview, AnEmptyListGivesNothing) { EXPECT_FALSE(pngPreview({})); }

TEST(PngPreview, TransparencyIsCompositedOverWhite) {
    // Fully transparent dark red, half-covering black, and a palette image whose
    // transparent entry sits beside an opaque one.
    const Bytes clear = test::solidPng(40, 20, {120, 0, 0, 0});
    // Black at alpha 128 leaves 255 - 128 = 127 of the white.
    const Bytes half = test::solidPng(40, 20, {0, 0, 0, 128});
    test::PngSpec spec = test::pngSpec(40, 20, PNG_COLOR_TYPE_PALETTE, 8);
    // Entry 0 is opaque blue and entry 1 is red with alpha 0. Columns 0 to 19 use the first, the
    // others the second.
    spec.palette = {{0, 0, 255}, {255, 0, 0}};
    spec.paletteAlpha = {255, 0};
    const Bytes split = test::encodePng(spec, [](std::int64_t, std::uint8_t* row) {
        for (int x = 0; x < 40; ++x) row[x] = x < 20 ? 0 : 1;
    });
    const std::optional<Bytes> png = pngPreview({clear, half, split});
    ASSERT_TRUE(png);
    const std::optional<test::Image> image = test::decodeRgb(*png);
    ASSERT_TRUE(image);
    // Three images of 20 rows and two gaps of 8 make 76 rows.
    ASSERT_EQ(image->height, 3 * 20 + 16);
    // A tolerance of one level leaves room for rounding in the blend.
    auto expectPixel = [&](std::int64_t x, std::int64_t y, int r, int g, int b) {
        const std::uint8_t* p = image->at(x, y);
        EXPECT_NEAR(p[0], r, 1) << x << "," << y;
        EXPECT_NEAR(p[1], g, 1) << x << "," << y;
        EXPECT_NEAR(p[2], b, 1) << x << "," << y;
    };
    for (std::int64_t x = 0; x < 40; ++x) {
        // The images start at rows 0, 28 and 56, so rows 10, 38 and 66 are each the eleventh row
        // of their image.
        expectPixel(x, 10, 255, 255, 255);
        expectPixel(x, 38, 127, 127, 127);
    }
    expectPixel(2, 66, 0, 0, 255);
    expectPixel(37, 66, 255, 255, 255);
}

TEST(PngPreview, ReductionAveragesFineDetailInsteadOfPickingPixels) {
    // One-pixel black and white columns at half size must come out as grey;
    // picking every other pixel would give pure black or pure white.
    const test::PngSpec spec = test::pngSpec(3200, 40, PNG_COLOR_TYPE_GRAY, 8);
    const Bytes stripes = test::encodePng(spec, [](std::int64_t, std::uint8_t* row) {
        for (int x = 0; x < 3200; ++x) row[x] = x % 2 ? 255 : 0;
    });
    // The second image is needed because a single buffer would be returned untouched, without any
    // reduction.
    const std::optional<Bytes> png = pngPreview({stripes, test::solidPng(10, 10, palette[0])});
    ASSERT_TRUE(png);
    const std::optional<test::Image> image = test::decodeRgb(*png);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 1600);
    // Each output pixel covers one column of 0 and one of 255, with a mean of 127.5. The odd step
    // visits even and odd output columns in turn, and ten columns at either edge are left out.
    for (std::int64_t x = 10; x < 1590; x += 7) EXPECT_NEAR(image->at(x, 10)[0], 128, 2) << x;
}

TEST(PngPreview, ColourTypesAndDepthsDecodeToTheSameColour) {
    // One colour, (40, 200, 120), stored in each way a PNG can hold it.
    const Rgba want = {40, 200, 120, 255};
    // Both bytes of the 16-bit sample are 200, which is 200 * 257 and therefore exactly 200 in 8
    // bits.
    const auto grey16 = [](std::int64_t, std::uint8_t* row) {
        for (int x = 0; x < 16; ++x) row[2 * x] = 200, row[2 * x + 1] = 200;
    };
    test::PngSpec greyKeyed = test::pngSpec(16, 16, PNG_COLOR_TYPE_GRAY, 8);
    // Declares grey level 7 transparent. The variant using it fills every pixel with 7, so white
    // is expected and not dark grey.
    greyKeyed.transparentColour = std::array<std::uint16_t, 3>{7, 0, 0};
    // One stored form: `fill` writes rows in the format given by `spec`, and `colour` is what each
    // pixel must become once composited on white.
    struct Variant {
        const char* name;
        test::PngSpec spec;
        test::RowFiller fill;
        Rgba colour;
    };
    const std::vector<Variant> variants = {
        {"rgb8", test::pngSpec(16, 16, PNG_COLOR_TYPE_RGB, 8), [](std::int64_t, std::uint8_t* row) {
             for (int x = 0; x < 16; ++x) row[3 * x] = 40, row[3 * x + 1] = 200, row[3 * x + 2] = 120;
         }, want},
        {"rgba16", test::pngSpec(16, 16, PNG_COLOR_TYPE_RGB_ALPHA, 16), [](std::int64_t, std::uint8_t* row) {
             // Each 8-bit value is written twice to form a 16-bit sample, so narrowing it to 8
             // bits loses nothing.
             const std::uint8_t v[] = {40, 40, 200, 200, 120, 120, 255, 255};
             for (int x = 0; x < 16; ++x) std::copy(v, v + 8, row + 8 * x);
         }, want},
        {"grey16", test::pngSpec(16, 16, PNG_COLOR_TYPE_GRAY, 16), grey16, {200, 200, 200, 255}},
        {"greyAlpha8", test::pngSpec(16, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 8), [](std::int64_t, std::uint8_t* row) {
             for (int x = 0; x < 16; ++x) row[2 * x] = 0, row[2 * x + 1] = 255;
         }, {0, 0, 0, 255}},
        {"grey2", test::pngSpec(16, 16, PNG_COLOR_TYPE_GRAY, 2), [](std::int64_t, std::uint8_t* row) {
             for (int i = 0; i < 4; ++i) row[i] = 0xaa;  // level 2 of 3 → 170
         }, {170, 170, 170, 255}},
        {"greyWithTransparentLevel", greyKeyed,
         [](std::int64_t, std::uint8_t* row) { std::fill(row, row + 16, 7); }, {255, 255, 255, 255}},
        {"interlacedRgb", test::pngSpec(16, 16, PNG_COLOR_TYPE_RGB, 8, true), [](std::int64_t, std::uint8_t* row) {
             for (int x = 0; x < 16; ++x) row[3 * x] = 40, row[3 * x + 1] = 200, row[3 * x + 2] = 120;
         }, want},
    };
    for (const Variant& v : variants) {
        const Bytes image = test::encodePng(v.spec, v.fill);
        ASSERT_FALSE(image.empty()) << v.name;
        // The image is stacked with itself, as a lone buffer would not be decoded.
        const std::optional<Bytes> png = pngPreview({image, image});
        ASSERT_TRUE(png) << v.name;
        const std::optional<test::Image> out = test::decodeRgb(*png);
        ASSERT_TRUE(out) << v.name;
        // Rows 0, 8 and 15 lie in the first copy; rows 24 and 39 are the first and last rows of
        // the second, which starts at 16 + 8. The colours must match exactly, with no tolerance.
        for (std::int64_t y : {0, 8, 15, 24, 39})
            for (int c = 0; c < 3; ++c) EXPECT_EQ(out->at(5, y)[c], v.colour[static_cast<std::size_t>(c)]) << v.name;
    }
}

// Keeps the first `keep` bytes; a `keep` beyond the end returns the whole file.
Bytes truncated(const Bytes& png, std::size_t keep) { return Bytes(std::string(png.view().substr(0, keep))); }

// `png` must contain an IDAT chunk. The type name takes four bytes and the zlib header two, so
// writing from offset 6 leaves that header intact and damages the compressed data behind it. The
// chunk's CRC is not recomputed.
Bytes withIdatOverwritten(const Bytes& png) {
    std::string bytes(png.view());
    const std::size_t idat = bytes.find("IDAT");
    for (std::size_t i = idat + 6; i < idat + 16 && i < bytes.size(); ++i) bytes[i] = '\xff';
    return Bytes(std::move(bytes));
}

TEST(PngPreview, AnyBufferThatCannotBeDecodedGivesNothing) {
    const Bytes good = test::solidPng(300, 200, palette[0]);
    const test::PngSpec noisySpec = test::pngSpec(300, 200, PNG_COLOR_TYPE_RGB, 8);
    const Bytes noisy = test::encodePng(noisySpec, [](std::int64_t y, std::uint8_t* row) {
        for (int i = 0; i < 900; ++i) row[i] = static_cast<std::uint8_t>(i * 7 + y * 13);
    });
    const std::string ihdrOk = test::ihdrPayload(300, 200, 8, 2);
    // Reads the first IDAT chunk's payload: its big-endian length stands in the four bytes before
    // the type name, so the bytes 0, 0, 1, 44 would mean 300. The casts to an unsigned byte keep
    // values of 128 and above from being sign-extended.
    const std::string idatOfNoisy = [&] {
        const std::string_view v = noisy.view();
        const std::size_t at = v.find("IDAT");
        const std::size_t length = (std::uint8_t(v[at - 4]) << 24) | (std::uint8_t(v[at - 3]) << 16) |
                                   (std::uint8_t(v[at - 2]) << 8) | std::uint8_t(v[at - 1]);
        return std::string(v.substr(at + 4, length));
    }();

    // The data intact but a checksum wrong: the chunk's CRC, or the stream's
    // Adler-32 with the chunk's CRC made to match.
    const Bytes badCrc = [&] {
        std::string bytes(noisy.view());
        const std::size_t idat = bytes.find("IDAT");
        // Past the type name and the payload lie the four CRC bytes; the extra 3 selects the last
        // of them.
        bytes[idat + 4 + idatOfNoisy.size() + 3] ^= 0x01;
        return Bytes(std::move(bytes));
    }();
    // A zlib stream ends with its Adler-32, so changing the final byte leaves every compressed
    // pixel as it was. This relies on the stream ending in the chunk taken above.
    std::string badAdlerIdat = idatOfNoisy;
    badAdlerIdat.back() = static_cast<char>(badAdlerIdat.back() ^ 0x01);
    const Bytes badAdler = test::rawPng({{"IHDR", ihdrOk}, {"IDAT", badAdlerIdat}, {"IEND", ""}});
    const Bytes paletteBadCrc = [&] {
        std::string bytes(good.view());
        bytes[bytes.find("IEND") - 5] ^= 0x01;  // the last byte of the IDAT chunk's CRC, before IEND's length
        return Bytes(std::move(bytes));
    }();

    const struct {
        const char* name;
        Bytes bad;
    } cases[] = {
        {"pixel data chunk with a wrong CRC", badCrc},
        {"pixel data with a wrong Adler-32", badAdler},
        {"palette image with a wrong CRC", paletteBadCrc},
        {"not an image", Bytes(std::string("GIF89a, or anything else"))},
        {"empty buffer", Bytes()},
        {"signature only", truncated(good, 8)},
        {"header cut short", truncated(good, 20)},
        {"pixel data cut short", truncated(noisy, noisy.size() / 2)},
        {"no pixel data", test::rawPng({{"IHDR", ihdrOk}, {"IEND", ""}})},
        {"corrupt pixel data", withIdatOverwritten(noisy)},
        {"zero width", test::rawPng({{"IHDR", test::ihdrPayload(0, 200, 8, 2)}, {"IDAT", idatOfNoisy}, {"IEND", ""}})},
        {"zero height", test::rawPng({{"IHDR", test::ihdrPayload(300, 0, 8, 2)}, {"IDAT", idatOfNoisy}, {"IEND", ""}})},
        {"header claims 100000 x 100000",
         test::rawPng({{"IHDR", test::ihdrPayload(100000, 100000, 8, 6)}, {"IDAT", idatOfNoisy}, {"IEND", ""}})},
    };
    // Shows that both good images pass together, so that a failure below can only come from the
    // bad buffer.
    ASSERT_TRUE(pngPreview({good, noisy}));
    largestAllocation = 0;
    for (const auto& c : cases) {
        // The bad buffer is tried last, first and in the middle: good images before or after it
        // must not lead to a partial preview.
        EXPECT_FALSE(pngPreview({good, c.bad})) << c.name << ", second of two";
        EXPECT_FALSE(pngPreview({c.bad, good, good})) << c.name << ", first of three";
        EXPECT_FALSE(pngPreview({good, noisy, c.bad, noisy, good})) << c.name << ", third of five";
    }
    // Among them a header whose full decoded size would be 40 GB.
    if (PB_TRACK_ALLOCATIONS) {
        EXPECT_LT(largestAllocation.load(), std::size_t{16} << 20);
    }
}

// No side is too long: a 1,200,000-pixel-wide strip, stored both as a palette
// image and as 8-bit RGB, comes out as one row of its colour above the small image.
TEST(PngPreview, AcceptsSidesBeyondAMillionPixels) {
    const std::int64_t wide = 1200000;
    test::PngSpec rgbSpec = test::pngSpec(wide, 2, PNG_COLOR_TYPE_RGB, 8);
    const Bytes rgb = test::encodePng(rgbSpec, [&](std::int64_t, std::uint8_t* row) {
        for (std::int64_t x = 0; x < wide; ++x) std::memcpy(row + x * 3, palette[0].data(), 3);
    });
    const std::optional<PreviewLayout> layout = previewLayout({{wide, 2}, {10, 10}});
    ASSERT_TRUE(layout);
    // The two rows shrink to one, the least an image can have; with the gap of 8 and the ten
    // unscaled rows of the small image that makes 19.
    EXPECT_EQ(layout->canvas.height, 19);
    for (const Bytes& strip : {test::solidPng(wide, 2, palette[0]), rgb}) {
        // The order follows the palette, as `expectStack` requires.
        const std::vector<Bytes> images = {strip, test::solidPng(10, 10, palette[1])};
        largestAllocation = 0;
        const std::optional<Bytes> png = pngPreview(images);
        ASSERT_TRUE(png);
        expectStack(*png, layout->canvas, layout->rects);
        if (PB_TRACK_ALLOCATIONS) {
            EXPECT_LT(largestAllocation.load(), std::size_t{16} << 20);
        }
    }
}

// Pixels of `png` after passing through the preview beside a 1 x 1 image,
// which leaves them unscaled at the top left of the canvas.
std::optional<test::Image> throughPreview(const Bytes& png) {
    // Having a second image forces the decoding path, and at one pixel wide it can neither widen
    // the canvas nor shift `png` away from x = 0.
    const std::optional<Bytes> out = pngPreview({png, test::solidPng(1, 1, {255, 255, 255, 255})});
    if (!out) return std::nullopt;
    return test::decodeRgb(*out);
}

// The references: Pillow's ImageCms conversion of the Display P3 fixture, and
// the gAMA fixture's values computed from its transfer function and sRGB's
// (tests/content/data/make_colour_fixtures.py).
TEST(PngPreview, ColourTaggedImagesAreConvertedToSrgb) {
    for (const std::string name : {"p3", "gamma"}) {
        const Bytes tagged = test::dataFile(name + ".png");
        const std::optional<test::Image> want = test::decodeRgb(test::dataFile(name + "-srgb.png"));
        ASSERT_TRUE(want) << name;
        const std::optional<test::Image> got = throughPreview(tagged);
        ASSERT_TRUE(got) << name;
        // `worst` is the largest channel error of the preview against the reference; `changed` is
        // how far the unconverted samples lie from that same reference.
        int worst = 0;
        int changed = 0;
        // Both chunk names are removed, so that one line serves the ICC fixture and the gamma
        // fixture alike.
        const Bytes untagged = test::withoutChunk(test::withoutChunk(tagged, "iCCP"), "gAMA");
        const std::optional<test::Image> raw = test::decodeRgb(untagged);
        ASSERT_TRUE(raw);
        for (std::int64_t y = 0; y < want->height; ++y)
            for (std::int64_t x = 0; x < want->width; ++x)
                for (int c = 0; c < 3; ++c) {
                    worst = std::max(worst, std::abs(int{got->at(x, y)[c]} - int{want->at(x, y)[c]}));
                    changed = std::max(changed, std::abs(int{raw->at(x, y)[c]} - int{want->at(x, y)[c]}));
                }
        EXPECT_LE(worst, 1) << name;
        // The conversion matters on these pixels: left out, it would be seen.
        EXPECT_GE(changed, 15) << name;
    }
}

TEST(PngPreview, UntaggedAndSrgbTaggedImagesKeepTheirValues) {
    const Bytes untagged = test::withoutChunk(test::dataFile("p3.png"), "iCCP");
    const auto chunks = test::pngChunks(untagged);
    auto marked = chunks;
    // Inserted directly after IHDR, because PNG requires sRGB to come before the palette and the
    // pixel data. Its payload is a single byte, the rendering intent.
    marked.insert(marked.begin() + 1, {"sRGB", std::string(1, '\0')});
    for (const Bytes& png : {untagged, test::rawPng(marked)}) {
        const std::optional<test::Image> want = test::decodeRgb(untagged);
        const std::optional<test::Image> got = throughPreview(png);
        ASSERT_TRUE(want && got);
        // Only the image's own width is compared, since the canvas below it also holds the gap and
        // the extra pixel.
        for (std::int64_t y = 0; y < want->height; ++y)
            ASSERT_EQ(0, std::memcmp(got->at(0, y), want->at(0, y), static_cast<std::size_t>(want->width) * 3)) << y;
    }
}

}  // namespace
}  // namespace pb
