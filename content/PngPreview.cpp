#include "content/PngPreview.h"

namespace pb {

// SEAM: image combining lands separately. Until then only the single-image
// case, which needs no image work, produces a result.
std::optional<Bytes> pngPreview(const std::vector<Bytes>& images) {
    if (images.size() == 1) return images.front();
    return std::nullopt;
}

}  // namespace pb
