#include "content/PngRowFilter.h"

#include <array>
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
    // Costs of Sub, Up, Average and Paeth (None rarely wins on screenshots and
    // is never far from Up), each filtered byte counted as a signed distance.
    std::array<std::uint64_t, 4> cost{};
    const auto weight = [](std::uint8_t v) { return static_cast<std::uint64_t>(v < 128 ? v : 256 - v); };
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        const int x = row[i];
        cost[0] += weight(static_cast<std::uint8_t>(x - a));
        cost[1] += weight(static_cast<std::uint8_t>(x - b));
        cost[2] += weight(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
        cost[3] += weight(static_cast<std::uint8_t>(x - paeth(a, b, c)));
    }
    std::size_t best = 0;
    for (std::size_t f = 1; f < cost.size(); ++f)
        if (cost[f] < cost[best]) best = f;
    std::uint8_t* o = out + 1;
    out[0] = static_cast<std::uint8_t>(best + 1);
    for (std::size_t i = 0; i < bytes; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = prev[i];
        const int c = i >= bpp ? prev[i - bpp] : 0;
        int predictor = 0;
        switch (best) {
            case 0: predictor = a; break;
            case 1: predictor = b; break;
            case 2: predictor = (a + b) >> 1; break;
            default: predictor = paeth(a, b, c); break;
        }
        o[i] = static_cast<std::uint8_t>(row[i] - predictor);
    }
}

}  // namespace pb
