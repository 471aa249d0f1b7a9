// SPDX-License-Identifier: Apache-2.0
#include "protocol/PasteBundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pb {

std::string_view problemCode(BundleProblem problem) {
    switch (problem) {
    case BundleProblem::emptyId: return "empty-id";
    case BundleProblem::noFiles: return "no-files";
    case BundleProblem::tooManyFiles: return "too-many-files";
    case BundleProblem::notesTooLong: return "notes-too-long";
    case BundleProblem::fileNotAbsolute: return "file-not-absolute";
    case BundleProblem::notPng: return "not-png";
    case BundleProblem::fileMissing: return "file-missing";
    case BundleProblem::fileUnreadable: return "file-unreadable";
    }
    return "invalid-bundle";
}

std::size_t utf16Length(std::string_view text) {
    std::size_t units = 0;
    for (unsigned char byte : text) {
        if ((byte & 0xC0) != 0x80) ++units;  // one per code point...
        if (byte >= 0xF0) ++units;           // ...and a second for those outside the BMP
    }
    return units;
}

namespace {

constexpr char pngSignature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};

// A text file named "shot.png" would otherwise go on the clipboard as an image.
std::optional<BundleProblem> signatureProblem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT ? BundleProblem::fileMissing : BundleProblem::fileUnreadable;
    char head[sizeof pngSignature];
    std::size_t got = 0;
    bool failed = false;
    while (got < sizeof head) {
        const ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (failed) return BundleProblem::fileUnreadable;
    if (got < sizeof head || std::memcmp(head, pngSignature, sizeof head) != 0) return BundleProblem::notPng;
    return std::nullopt;
}

std::optional<BundleProblem> pathProblem(const std::string& path) {
    if (path.empty() || path.front() != '/') return BundleProblem::fileNotAbsolute;
    if (!path.ends_with(".png")) return BundleProblem::notPng;
    // A NUL would cut the path short at the file system and test another file.
    if (path.find('\0') != std::string::npos) return BundleProblem::fileMissing;
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT || errno == ENOTDIR ? BundleProblem::fileMissing
                                                                                      : BundleProblem::fileUnreadable;
    // A fifo or a device would block or never end; only a file can hold a picture.
    if (!S_ISREG(info.st_mode)) return BundleProblem::notPng;
    return signatureProblem(path);
}

}  // namespace

std::optional<BundleProblem> PasteBundle::problem() const {
    if (id.empty()) return BundleProblem::emptyId;
    if (files.empty()) return BundleProblem::noFiles;
    if (files.size() > maxBundleFiles) return BundleProblem::tooManyFiles;
    if (utf16Length(text) > maxNotesUtf16Units) return BundleProblem::notesTooLong;
    for (const auto& path : files)
        if (auto problem = pathProblem(path)) return problem;
    return std::nullopt;
}

}  // namespace pb
