// Writes the combined preview of the given images: png_preview_tool OUT IN...
// Inputs are mapped, not copied, as the bridge reads screenshot files.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "content/PngPreview.h"

namespace {

std::optional<pb::Bytes> mapFile(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (data == MAP_FAILED) return std::nullopt;
    std::shared_ptr<const void> owner(data, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
    return pb::Bytes::fromView(std::move(owner), static_cast<const std::uint8_t*>(data), size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT IN...\n", argv[0]);
        return 2;
    }
    std::vector<pb::Bytes> images;
    for (int i = 2; i < argc; ++i) {
        std::optional<pb::Bytes> image = mapFile(argv[i]);
        if (!image) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        images.push_back(std::move(*image));
    }
    const std::optional<pb::Bytes> preview = pb::pngPreview(images);
    if (!preview) return 1;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(preview->data(), 1, preview->size(), out) == preview->size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
