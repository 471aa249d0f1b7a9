// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/PreviewLayout.h"

namespace pb {

// Reduces an image that arrives one row at a time to its final size and draws
// it, composited over opaque white, into 8-bit RGB rows. The reduction is an
// integer box average (when the image shrinks by far more than the filter's
// gap) followed by a Lanczos-3 filter, on premultiplied alpha, so that text
// stays legible and transparent edges do not bleed dark colour. Only a few
// rows are held at a time, whatever the source size.
class ImageReducer {
public:
    // `to` must be at least 1 by 1; `out` points at the first pixel of the
    // destination rectangle, rows `outStride` bytes apart. Throws
    // std::bad_alloc if its working rows cannot be allocated.
    ImageReducer(PixelSize from, PixelSize to, bool opaque, std::uint8_t* out, std::size_t outStride);

    // One source row of `from.width` RGBA pixels with straight alpha.
    void pushRow(const std::uint8_t* rgba);

    // True once every destination row has been written.
    bool done() const { return nextOut_ == to_.height; }

    // Box factor used before the Lanczos filter for a reduction from `from`
    // to `to` pixels along one axis.
    static std::int64_t boxFactor(std::int64_t from, std::int64_t to);

    // Filter taps along one axis: for destination index j, `count[j]` weights
    // starting at `weights[j * stride]`, applied to source indices from `first[j]`.
    struct Taps {
        std::vector<std::int32_t> first;
        std::vector<std::int32_t> count;
        std::vector<float> weights;
        std::int32_t stride = 0;
    };
    // Lanczos-3 taps for mapping `extent` source units (spread over `size`
    // samples) onto `to` destination samples.
    static Taps lanczosTaps(double extent, std::int64_t size, std::int64_t to);

private:
    void pushReducedRow();
    void emitRow(std::int64_t y);

    PixelSize from_;
    PixelSize to_;
    bool opaque_;
    std::uint8_t* out_;
    std::size_t outStride_;

    // Box stage: factors, reduced size, running sums of the current block of rows.
    std::int64_t boxX_;
    std::int64_t boxY_;
    PixelSize reduced_;
    std::vector<std::uint32_t> sums_;
    std::int64_t rowsInBlock_ = 0;
    std::vector<float> reducedRow_;

    // Lanczos stage: taps, the latest row before and a ring of the latest rows
    // after the horizontal filter, one vertical result.
    Taps tapsX_;
    Taps tapsY_;
    std::vector<float> wide_;
    std::vector<float> ring_;
    std::int64_t ringRows_;
    std::int64_t reducedSeen_ = 0;
    std::vector<float> column_;
    std::vector<const float*> rowPointers_;
    std::vector<float> rowWeights_;
    std::int64_t nextOut_ = 0;
};

}  // namespace pb
