#include "protocol/PasteBundle.h"

#include <sys/stat.h>

#include <string_view>

namespace pb {

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++units;  // one per code point...
        if (byte >= 0xF0) ++units;           // ...and a second for those outside the BMP
    }
    return units;
}

namespace {

bool usablePath(const std::string& path) {
    // A NUL would cut the path short at the file system and test another file.
    if (path.empty() || path.front() != '/' || !path.ends_with(".png") ||
        path.find('\0') != std::string::npos)
        return false;
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

bool PasteBundle::valid() const {
    if (id.empty() || files.empty() || files.size() > maxBundleFiles) return false;
    if (utf16Length(text) > maxNotesUtf16Units) return false;
    for (const auto& path : files)
        if (!usablePath(path)) return false;
    return true;
}

}  // namespace pb
