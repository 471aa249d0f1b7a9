#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "content/PreviewLayout.h"
#include "platform/Bytes.h"

namespace pb {

// Encodes opaque 8-bit RGB pixels (rows `stride` bytes apart) as an sRGB PNG;
// nothing if the encoder fails or runs out of memory.
std::optional<Bytes> encodePngRgb(const std::uint8_t* rgb, PixelSize size, std::size_t stride);

}  // namespace pb
