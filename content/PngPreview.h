// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <vector>

#include "platform/Bytes.h"

namespace pb {

// Stacks screenshots top to bottom, centred on opaque white, within 1600 x 8192
// pixels, as one PNG. A single buffer comes back unchanged; any failure gives nothing.
std::optional<Bytes> pngPreview(const std::vector<Bytes>& images);

}  // namespace pb
