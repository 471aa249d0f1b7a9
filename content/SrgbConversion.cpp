// SPDX-License-Identifier: Apache-2.0
#include "content/SrgbConversion.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>

namespace pb {

namespace {

struct ProfileDeleter {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
using Profile = std::unique_ptr<void, ProfileDeleter>;

struct CurveDeleter {
    void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};

// sRGB's own primaries and D65 white, for a gAMA chunk without cHRM.
constexpr ColourTags::Chromaticities srgbChromaticities{0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};

// Gamma within this distance of sRGB's nominal 1/2.2 is treated as sRGB, as
// PNG decoders commonly do for files written with the sRGB default.
constexpr double srgbGammaTolerance = 0.0005;

Profile sourceProfile(const ColourTags& tags) {
    // libpng also marks an embedded profile it knows to be sRGB that way.
    if (tags.srgb) return nullptr;
    if (!tags.iccProfile.empty())
        return Profile(cmsOpenProfileFromMem(tags.iccProfile.data(), static_cast<cmsUInt32Number>(tags.iccProfile.size())));
    if (!tags.gamma) return nullptr;
    const double gamma = *tags.gamma;
    if (!(gamma > 0.01 && gamma < 100.0)) return nullptr;
    if (!tags.chromaticities && std::abs(gamma - 1.0 / 2.2) < srgbGammaTolerance) return nullptr;
    const ColourTags::Chromaticities c = tags.chromaticities.value_or(srgbChromaticities);
    const cmsCIExyY white{c.whiteX, c.whiteY, 1.0};
    const cmsCIExyYTRIPLE primaries{{c.redX, c.redY, 1.0}, {c.greenX, c.greenY, 1.0}, {c.blueX, c.blueY, 1.0}};
    // Stored samples are linear light raised to `gamma`; decoding raises them to 1/gamma.
    std::unique_ptr<cmsToneCurve, CurveDeleter> curve(cmsBuildGamma(nullptr, 1.0 / gamma));
    if (!curve) return nullptr;
    cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

}  // namespace

SrgbConversion::SrgbConversion(void* transform)
    : transform_(transform, [](void* t) { cmsDeleteTransform(t); }) {}

std::optional<SrgbConversion> SrgbConversion::forTags(const ColourTags& tags) {
    const Profile source = sourceProfile(tags);
    if (!source || cmsGetColorSpace(source.get()) != cmsSigRgbData) return std::nullopt;
    const Profile srgb(cmsCreate_sRGBProfile());
    if (!srgb) return std::nullopt;
    cmsHTRANSFORM t = cmsCreateTransform(source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                         cmsFLAGS_COPY_ALPHA);
    if (!t) return std::nullopt;
    return SrgbConversion(t);
}

void SrgbConversion::apply(std::uint8_t* rgba, std::size_t pixels) const {
    // lcms counts pixels in 32 bits.
    constexpr std::size_t step = std::size_t{1} << 30;
    for (std::size_t done = 0; done < pixels; done += step) {
        const std::size_t n = std::min(step, pixels - done);
        cmsDoTransform(transform_.get(), rgba + done * 4, rgba + done * 4, static_cast<cmsUInt32Number>(n));
    }
}

}  // namespace pb
