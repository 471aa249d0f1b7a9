#include "content/PngRowFilter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pb {

namespace {

std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// The predictor is spelt out per filter so that each inner loop is simple
// enough for the compiler to keep in registers.
template <std::size_t Bpp>
void unpaeth(std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes) {
    for (std::size_t i = 0; i < Bpp && i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prev[i]);
    for (std::size_t i = Bpp; i < bytes; ++i)
        row[i] = static_cast<std::uint8_t>(row[i] + paeth(row[i - Bpp], prev[i], prev[i - Bpp]));
}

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
            for (std::size_t i = bpp; i < bytes; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prev[i]) >> 1));
            return true;
        case 4:
            if (bpp == 4) unpaeth<4>(row, prev, bytes);
            else if (bpp == 3) unpaeth<3>(row, prev, bytes);
            else unpaethAny(row, prev, bytes, bpp);
            return true;
        default:
            return false;
    }
}

void filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t bytes, std::size_t bpp, std::uint8_t* out) {
    // Sub or Up, whichever leaves the smaller sum of differences. On
    // screenshots the other filters gain a few percent of size at several
    // times the cost; these loops are plain enough to be vectorised.
    const std::size_t head = std::min(bpp, bytes);
    std::uint64_t subCost = 0;
    std::uint64_t upCost = 0;
    for (std::size_t i = 0; i < head; ++i) subCost += row[i];
    for (std::size_t i = head; i < bytes; ++i) subCost += static_cast<std::uint64_t>(std::abs(int{row[i]} - int{row[i - bpp]}));
    for (std::size_t i = 0; i < bytes; ++i) upCost += static_cast<std::uint64_t>(std::abs(int{row[i]} - int{prev[i]}));
    std::uint8_t* o = out + 1;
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
