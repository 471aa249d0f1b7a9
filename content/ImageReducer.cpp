// SPDX-License-Identifier: Apache-2.0
#include "content/ImageReducer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace pb {

namespace {

// The box stage leaves at least this much reduction to the Lanczos filter, which
// keeps the result close to a Lanczos reduction of the whole image at a fraction
// of its cost.
constexpr std::int64_t reducingGap = 2;
// Keeps a block's premultiplied sums (at most 255 × 255 per pixel) within 32 bits.
constexpr std::int64_t maxBoxFactor = 256;
constexpr double lanczosSupport = 3.0;

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

double lanczos(double x) { return std::abs(x) < lanczosSupport ? sinc(x) * sinc(x / lanczosSupport) : 0.0; }

std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(v + 0.5f); }

// One RGBA pixel as a vector, so that a tap works on all four channels at once.
using Pixel = float __attribute__((vector_size(16)));

Pixel loadPixel(const float* p) {
    Pixel v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

std::int64_t ImageReducer::boxFactor(std::int64_t from, std::int64_t to) {
    return std::clamp<std::int64_t>(from / (to * reducingGap), 1, maxBoxFactor);
}

ImageReducer::Taps ImageReducer::lanczosTaps(double extent, std::int64_t size, std::int64_t to) {
    const double scale = extent / static_cast<double>(to);
    const double filterScale = std::max(scale, 1.0);
    const double support = lanczosSupport * filterScale;
    Taps taps;
    taps.stride = static_cast<std::int32_t>(std::ceil(support)) * 2 + 1;
    taps.first.resize(static_cast<std::size_t>(to));
    taps.count.resize(static_cast<std::size_t>(to));
    taps.weights.assign(static_cast<std::size_t>(to) * static_cast<std::size_t>(taps.stride), 0.0f);
    std::vector<double> w(static_cast<std::size_t>(taps.stride));
    for (std::int64_t j = 0; j < to; ++j) {
        const double center = (static_cast<double>(j) + 0.5) * scale;
        const auto lo = std::max<std::int64_t>(0, static_cast<std::int64_t>(center - support + 0.5));
        const auto hi = std::min<std::int64_t>(size, static_cast<std::int64_t>(center + support + 0.5));
        const std::int64_t count = std::max<std::int64_t>(hi - lo, 1);
        double total = 0.0;
        for (std::int64_t t = 0; t < count; ++t) {
            w[static_cast<std::size_t>(t)] = lanczos((static_cast<double>(lo + t) - center + 0.5) / filterScale);
            total += w[static_cast<std::size_t>(t)];
        }
        float* out = taps.weights.data() + j * taps.stride;
        for (std::int64_t t = 0; t < count; ++t)
            out[t] = total != 0.0 ? static_cast<float>(w[static_cast<std::size_t>(t)] / total) : 1.0f / static_cast<float>(count);
        taps.first[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(std::min(lo, size - count));
        taps.count[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(count);
    }
    return taps;
}

ImageReducer::ImageReducer(PixelSize from, PixelSize to, bool opaque, std::uint8_t* out, std::size_t outStride)
    : from_(from),
      to_(to),
      opaque_(opaque),
      out_(out),
      outStride_(outStride),
      boxX_(boxFactor(from.width, to.width)),
      boxY_(boxFactor(from.height, to.height)),
      reduced_{(from.width + boxX_ - 1) / boxX_, (from.height + boxY_ - 1) / boxY_} {
    const auto width4 = static_cast<std::size_t>(reduced_.width) * 4;
    if (boxX_ > 1 || boxY_ > 1) sums_.assign(width4, 0);
    // The reduced image covers from / box units of the source, its last row and
    // column standing for a partial block.
    tapsX_ = lanczosTaps(static_cast<double>(from.width) / static_cast<double>(boxX_), reduced_.width, to.width);
    tapsY_ = lanczosTaps(static_cast<double>(from.height) / static_cast<double>(boxY_), reduced_.height, to.height);
    ringRows_ = tapsY_.stride;
    // The ring holds rows already reduced across, so the vertical filter reads
    // rows of the destination's width rather than the source's.
    const auto outWidth4 = static_cast<std::size_t>(to.width) * 4;
    ring_.assign(static_cast<std::size_t>(ringRows_) * outWidth4, 0.0f);
    wide_.assign(width4, 0.0f);
    column_.assign(outWidth4, 0.0f);
}

namespace {

// The filter loops below are most of the time spent on a preview. Each is
// built twice, plain and for AVX2 with fused multiply-add, and the second is
// used where the processor has both.
#define PB_FILTER_BODY inline __attribute__((always_inline))

PB_FILTER_BODY void filterAcrossBody(const ImageReducer::Taps& taps, const float* wide, float* out, std::size_t width) {
    for (std::size_t x = 0; x < width; ++x) {
        const float* wx = taps.weights.data() + x * static_cast<std::size_t>(taps.stride);
        const float* p = wide + static_cast<std::size_t>(taps.first[x]) * 4;
        // Several running sums, so that each addition need not wait for the last.
        Pixel s0{}, s1{}, s2{}, s3{};
        const std::int32_t count = taps.count[x];
        std::int32_t k = 0;
        for (; k + 4 <= count; k += 4, p += 16) {
            s0 += wx[k] * loadPixel(p);
            s1 += wx[k + 1] * loadPixel(p + 4);
            s2 += wx[k + 2] * loadPixel(p + 8);
            s3 += wx[k + 3] * loadPixel(p + 12);
        }
        for (; k < count; ++k, p += 4) s0 += wx[k] * loadPixel(p);
        const Pixel sum = (s0 + s1) + (s2 + s3);
        std::memcpy(out + x * 4, &sum, sizeof sum);
    }
}

// `rows` holds four rows for each group of four taps, `weights` their weights
// (0 where a group is padded).
PB_FILTER_BODY void filterDownBody(const float* const* rows, const float* weights, std::int32_t groups, float* column,
                                   std::size_t width4) {
    for (std::int32_t g = 0; g < groups; ++g) {
        const float *r0 = rows[g * 4], *r1 = rows[g * 4 + 1], *r2 = rows[g * 4 + 2], *r3 = rows[g * 4 + 3];
        const float w0 = weights[g * 4], w1 = weights[g * 4 + 1], w2 = weights[g * 4 + 2], w3 = weights[g * 4 + 3];
        if (g == 0) {
            for (std::size_t i = 0; i < width4; ++i) column[i] = w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
        } else {
            for (std::size_t i = 0; i < width4; ++i) column[i] += w0 * r0[i] + w1 * r1[i] + w2 * r2[i] + w3 * r3[i];
        }
    }
}

__attribute__((target("avx2,fma"))) void filterAcrossWide(const ImageReducer::Taps& taps, const float* wide, float* out,
                                                         std::size_t width) {
    filterAcrossBody(taps, wide, out, width);
}
void filterAcrossPlain(const ImageReducer::Taps& taps, const float* wide, float* out, std::size_t width) {
    filterAcrossBody(taps, wide, out, width);
}
__attribute__((target("avx2,fma"))) void filterDownWide(const float* const* rows, const float* weights,
                                                       std::int32_t groups, float* column, std::size_t width4) {
    filterDownBody(rows, weights, groups, column, width4);
}
void filterDownPlain(const float* const* rows, const float* weights, std::int32_t groups, float* column,
                     std::size_t width4) {
    filterDownBody(rows, weights, groups, column, width4);
}

// One source row to floats, premultiplied unless opaque.
PB_FILTER_BODY void widenBody(const std::uint8_t* rgba, float* out, std::size_t width, bool opaque) {
    if (opaque) {
        for (std::size_t i = 0; i < width * 4; ++i) out[i] = rgba[i];
        return;
    }
    constexpr float unit = 1.0f / 255.0f;
    for (std::size_t x = 0; x < width; ++x) {
        const float a = rgba[x * 4 + 3];
        out[x * 4 + 0] = static_cast<float>(rgba[x * 4 + 0]) * a * unit;
        out[x * 4 + 1] = static_cast<float>(rgba[x * 4 + 1]) * a * unit;
        out[x * 4 + 2] = static_cast<float>(rgba[x * 4 + 2]) * a * unit;
        out[x * 4 + 3] = a;
    }
}

__attribute__((target("avx2,fma"))) void widenWide(const std::uint8_t* rgba, float* out, std::size_t width, bool opaque) {
    widenBody(rgba, out, width, opaque);
}
void widenPlain(const std::uint8_t* rgba, float* out, std::size_t width, bool opaque) {
    widenBody(rgba, out, width, opaque);
}

using Quad = std::uint32_t __attribute__((vector_size(16)));
using Bytes4 = std::uint8_t __attribute__((vector_size(4)));

PB_FILTER_BODY Quad widenPixel(const std::uint8_t* p) {
    Bytes4 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, Quad);
}

// Adds each block of `kx` pixels of one source row to its running sums: plain
// for opaque rows (alpha adds up to 255 per pixel), premultiplied by alpha
// otherwise (alpha then counted as alpha × 255, on the same scale).
PB_FILTER_BODY void boxAcrossBody(const std::uint8_t* rgba, std::uint32_t* sums, std::size_t width, std::size_t kx,
                                  bool opaque) {
    for (std::size_t x0 = 0, bx = 0; x0 < width; x0 += kx, ++bx) {
        const std::size_t x1 = std::min(x0 + kx, width);
        Quad acc{};
        if (opaque) {
            for (std::size_t x = x0; x < x1; ++x) acc += widenPixel(rgba + x * 4);
        } else {
            for (std::size_t x = x0; x < x1; ++x) {
                const Quad v = widenPixel(rgba + x * 4);
                const Quad weight = {v[3], v[3], v[3], 255};
                acc += v * weight;
            }
        }
        Quad total;
        std::memcpy(&total, sums + bx * 4, sizeof total);
        total += acc;
        std::memcpy(sums + bx * 4, &total, sizeof total);
    }
}

__attribute__((target("avx2,fma"))) void boxAcrossWide(const std::uint8_t* rgba, std::uint32_t* sums, std::size_t width,
                                                      std::size_t kx, bool opaque) {
    boxAcrossBody(rgba, sums, width, kx, opaque);
}
void boxAcrossPlain(const std::uint8_t* rgba, std::uint32_t* sums, std::size_t width, std::size_t kx, bool opaque) {
    boxAcrossBody(rgba, sums, width, kx, opaque);
}

const bool hasAvx2Fma = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");

}  // namespace

void ImageReducer::pushRow(const std::uint8_t* rgba) {
    if (reducedSeen_ >= reduced_.height) return;
    float* slot = wide_.data();
    const auto w = static_cast<std::size_t>(from_.width);

    if (sums_.empty()) {
        if (hasAvx2Fma) widenWide(rgba, slot, w, opaque_);
        else widenPlain(rgba, slot, w, opaque_);
        pushReducedRow();
        return;
    }

    if (hasAvx2Fma) boxAcrossWide(rgba, sums_.data(), w, static_cast<std::size_t>(boxX_), opaque_);
    else boxAcrossPlain(rgba, sums_.data(), w, static_cast<std::size_t>(boxX_), opaque_);
    ++rowsInBlock_;
    const std::int64_t blockRow = reducedSeen_ * boxY_ + rowsInBlock_;
    if (rowsInBlock_ < boxY_ && blockRow < from_.height) return;

    const auto kx = static_cast<std::size_t>(boxX_);
    const std::uint32_t* sums = sums_.data();
    // Opaque sums are plain values; premultiplied ones (and their alpha) carry an extra factor 255.
    const float unit = (opaque_ ? 255.0f : 1.0f) / 255.0f / static_cast<float>(rowsInBlock_);
    for (std::size_t x0 = 0, bx = 0; x0 < w; x0 += kx, ++bx) {
        const float scale = unit / static_cast<float>(std::min(kx, w - x0));
        for (std::size_t c = 0; c < 4; ++c) slot[bx * 4 + c] = static_cast<float>(sums[bx * 4 + c]) * scale;
    }
    std::fill(sums_.begin(), sums_.end(), 0u);
    rowsInBlock_ = 0;
    pushReducedRow();
}

void ImageReducer::pushReducedRow() {
    const auto outWidth4 = static_cast<std::size_t>(to_.width) * 4;
    float* slot = ring_.data() + static_cast<std::size_t>(reducedSeen_ % ringRows_) * outWidth4;
    const auto width = static_cast<std::size_t>(to_.width);
    if (hasAvx2Fma) filterAcrossWide(tapsX_, wide_.data(), slot, width);
    else filterAcrossPlain(tapsX_, wide_.data(), slot, width);
    ++reducedSeen_;
    while (nextOut_ < to_.height) {
        const auto j = static_cast<std::size_t>(nextOut_);
        if (tapsY_.first[j] + tapsY_.count[j] > reducedSeen_) break;
        emitRow(nextOut_++);
    }
}

void ImageReducer::emitRow(std::int64_t y) {
    const auto width4 = static_cast<std::size_t>(to_.width) * 4;
    const auto j = static_cast<std::size_t>(y);
    const float* wy = tapsY_.weights.data() + j * static_cast<std::size_t>(tapsY_.stride);
    // Taps are taken four at a time, so that the column is written once per
    // four source rows; a last group of fewer is padded with weight 0.
    const std::int32_t count = tapsY_.count[j];
    const std::int32_t groups = (count + 3) / 4;
    rowPointers_.resize(static_cast<std::size_t>(groups) * 4);
    rowWeights_.resize(static_cast<std::size_t>(groups) * 4);
    for (std::int32_t t = 0; t < groups * 4; ++t) {
        const std::int32_t k = std::min(t, count - 1);
        rowPointers_[static_cast<std::size_t>(t)] =
            ring_.data() + static_cast<std::size_t>((tapsY_.first[j] + k) % ringRows_) * width4;
        rowWeights_[static_cast<std::size_t>(t)] = t < count ? wy[t] : 0.0f;
    }
    float* column = column_.data();
    if (hasAvx2Fma) filterDownWide(rowPointers_.data(), rowWeights_.data(), groups, column, width4);
    else filterDownPlain(rowPointers_.data(), rowWeights_.data(), groups, column, width4);

    std::uint8_t* out = out_ + j * outStride_;
    for (std::size_t x = 0; x < static_cast<std::size_t>(to_.width); ++x) {
        const float* p = column + x * 4;
        // Source-over onto white: premultiplied colour plus the white left uncovered.
        const float a = std::clamp(p[3], 0.0f, 255.0f);
        const float white = 255.0f - a;
        out[x * 3 + 0] = toByte(std::clamp(p[0], 0.0f, a) + white);
        out[x * 3 + 1] = toByte(std::clamp(p[1], 0.0f, a) + white);
        out[x * 3 + 2] = toByte(std::clamp(p[2], 0.0f, a) + white);
    }
}

}  // namespace pb
