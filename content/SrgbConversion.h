// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace pb {

// What a PNG says about its colours: an embedded ICC profile, the sRGB mark,
// or a gamma with optional chromaticities (white point and primaries as CIE xy).
struct ColourTags {
    std::span<const std::uint8_t> iccProfile;
    bool srgb = false;
    std::optional<double> gamma;  // the file's encoding exponent, as stored in gAMA
    struct Chromaticities {
        double whiteX, whiteY, redX, redY, greenX, greenY, blueX, blueY;
    };
    std::optional<Chromaticities> chromaticities;
};

// Converts 8-bit RGBA rows (straight alpha, left as it is) from an image's own
// colour space to sRGB. Images without tags, or marked sRGB, need no
// conversion: `forTags` gives nothing for them, as it does for tags that
// cannot be understood or a profile that is not RGB (such images are taken as
// sRGB, as browsers do). The sRGB mark wins over an embedded profile.
class SrgbConversion {
public:
    static std::optional<SrgbConversion> forTags(const ColourTags& tags);

    void apply(std::uint8_t* rgba, std::size_t pixels) const;

private:
    explicit SrgbConversion(void* transform);
    std::shared_ptr<void> transform_;
};

}  // namespace pb
