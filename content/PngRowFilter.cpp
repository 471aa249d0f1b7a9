// SPDX-License-Identifier: Apache-2.0
#include "content/PngRowFilter.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstdlib>
#include <cstring>

namespace pb {

namespace {

// Undoes and applies the PNG row filters on bytes, with sums and differences taken modulo 256.
// Undoing runs left to right in place, since a byte may need the restored byte one pixel to its
// left as well as the row above, which the caller must have restored already. Filtering reads
// unfiltered samples and writes to a separate buffer, so the cost of two filters can be compared
// first. Nothing is kept between calls: the caller supplies the row above each time.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    // Ties go to a, then b, then c, an order the format fixes. With a = 14, b = 8, c = 10, p is 12
    // and the distances are 2, 4 and 2, so a wins over c.
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

#if defined(__SSE2__)
// Paeth for 3- and 4-byte pixels, one pixel's channels at a time in 16-bit
// lanes: the pixels depend on each other, the channels do not.
template <std::size_t Bpp>
void unpaeth(std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [&](const std::uint8_t* p) {
        // Copies exactly Bpp bytes, so the last pixel does not read past the row; the zeroed v
        // leaves the fourth lane 0 for 3-byte pixels.
        std::uint32_t v = 0;
        std::memcpy(&v, p, Bpp);
        return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), zero);
    };
    auto abs16 = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
    // Zero stands for the pixel left of the row; the predictor then comes out as b, so the first
    // pixel needs no case of its own.
    __m128i a = zero;
    __m128i c = zero;
    for (std::size_t i = 0; i + Bpp <= bytes; i += Bpp) {
        const __m128i b = load(prev + i);
        const __m128i x = load(row + i);
        // With p = a + b - c, p - a is b - c and p - b is a - c. The largest magnitude, 510, fits
        // a 16-bit lane.
        const __m128i pa = abs16(_mm_sub_epi16(b, c));
        const __m128i pb = abs16(_mm_sub_epi16(a, c));
        const __m128i pc = abs16(_mm_sub_epi16(_mm_add_epi16(b, a), _mm_add_epi16(c, c)));
        const __m128i smallest = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i useA = _mm_cmpeq_epi16(pa, smallest);
        const __m128i useB = _mm_andnot_si128(useA, _mm_cmpeq_epi16(pb, smallest));
        const __m128i useC = _mm_andnot_si128(_mm_or_si128(useA, useB), _mm_set1_epi16(-1));
        const __m128i nearest = _mm_or_si128(_mm_or_si128(_mm_and_si128(useA, a), _mm_and_si128(useB, b)),
                                             _mm_and_si128(useC, c));
        // Wraps the sum to a byte: 200 + 60 gives 4, where the saturating pack below would
        // otherwise make it 255.
        a = _mm_and_si128(_mm_add_epi16(x, nearest), _mm_set1_epi16(0xff));
        c = b;
        const auto out = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(a, zero)));
        // Writing a fourth byte for a 3-byte pixel would wipe the first byte of the next one
        // before it is read.
        std::memcpy(row + i, &out, Bpp);
    }
}
#else
template <std::size_t Bpp>
void unpaeth(std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes) {
    for (std::size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
    for (std::size_t i = Bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
}
#endif

void unpaethAny(std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp) {
    for (std::size_t i = 0; i < bpp && i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
    for (std::size_t i = bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - bpp], prev[i], prev[i - bpp]));
}

}  // namespace

bool unfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp && i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prev[i] >> 1));
            // The sum is an int, so its ninth bit survives until the halving: (200 + 101) >> 1 is
            // 150.
            for (std::size_t i = bpp; i < bytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
            return true;
        case 4:
            // The SSE2 version steps by whole pixels and would leave a partial one at the end
            // still filtered.
            if (bpp == 4 && bytes % 4 == 0) unpaeth<4>(row, prev, bytes);
            else if (bpp == 3 && bytes % 3 == 0) unpaeth<3>(row, prev, bytes);
            else unpaethAny(row, prev, bytes, bpp);
            return true;
        default:
            return false;
    }
}

namespace {

// The sum of |a[i] - b[i]| over `bytes` bytes.
std::uint64_t sumOfDifferences(const std::uint8_t* a, const std::uint8_t* b, std::size_t bytes) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i sums = _mm_setzero_si128();
    for (; i + 16 <= bytes; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(x, y));
    }
    sum = static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
          static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
#endif
    for (; i < bytes; ++i) sum += a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return sum;
}

}  // namespace

void filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp, std::uint8_t* out) {
    // Sub or Up, whichever leaves the smaller sum of differences. On
    // screenshots the other filters gain a few percent of size at several
    // times the cost.
    const std::size_t head = std::min(bpp, bytes);
    std::uint64_t subCost = 0;
    // No pixel lies to the left of the first, so Sub stores its bytes whole and they count in
    // full.
    for (std::size_t i = 0; i < head; ++i) subCost += row[i];
    subCost += sumOfDifferences(row + head, row, bytes - head);
    const std::uint64_t upCost = sumOfDifferences(row, prev, bytes);
    std::uint8_t* o = out + 1;
    // A tie goes to Up. A flat row of (10, 20, 30) under an equal one costs 60 with Sub and 0 with
    // Up.
    if (subCost < upCost) {
        out[0] = 1;
        for (std::size_t i = 0; i < head; ++i) o[i] = row[i];
        for (std::size_t i = head; i < bytes; ++i) o[i] = static_cast<std::uint8_t>(row[i] - row[i - bpp]);
    } else {
        out[0] = 2;
        for (std::size_t i = 0; i < bytes; ++i) o[i] = static_cast<std::uint8_t>(row[i] - prev[i]);
    }
}

}  // namespace pb
