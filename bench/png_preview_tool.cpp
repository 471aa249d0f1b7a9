// SPDX-License-Identifier: Apache-2.0
// Writes the combined preview of the given images: png_preview_tool OUT IN...
// Inputs are mapped, as the write-clipboard mode maps screenshot files.
#include <cstdio>
#include <vector>

#include "content/FileRead.h"
#include "content/PngPreview.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT IN...\n", argv[0]);
        return 2;
    }
    std::vector<pb::Bytes> images;
    for (int i = 2; i < argc; ++i) {
        auto mapped = pb::MappedFile::open(argv[i]);
        if (!std::holds_alternative<std::shared_ptr<const pb::MappedFile>>(mapped)) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        images.push_back(std::get<std::shared_ptr<const pb::MappedFile>>(mapped)->bytes());
    }
    const std::optional<pb::Bytes> preview = pb::pngPreview(images);
    if (!preview) return 1;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(preview->data(), 1, preview->size(), out) == preview->size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
