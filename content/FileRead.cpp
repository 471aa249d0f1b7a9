// SPDX-License-Identifier: Apache-2.0
#include "content/FileRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/HugePages.h"

namespace pb {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Opens a regular file for reading and tells its size.
std::variant<std::size_t, ReadError> openRegular(const std::string& path, std::optional<Descriptor>& fd) {
    // A NUL would cut the path short and open another file.
    if (path.find('\0') != std::string::npos) return ReadError{path, ENOENT};
    // Non-blocking, so that a FIFO named like a screenshot cannot hang us waiting for a writer.
    fd.emplace(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd->get() < 0) return ReadError{path, errno};
    struct stat info;
    if (::fstat(fd->get(), &info) != 0) return ReadError{path, errno};
    if (S_ISDIR(info.st_mode)) return ReadError{path, EISDIR};
    // Only regular files can be mapped; this is what mmap itself answers for the rest.
    if (!S_ISREG(info.st_mode)) return ReadError{path, ENODEV};
    return static_cast<std::size_t>(info.st_size);
}

}  // namespace

std::string ReadError::message() const { return path + ": " + std::strerror(code); }

std::variant<std::shared_ptr<const MappedFile>, ReadError> MappedFile::open(const std::string& path) {
    std::optional<Descriptor> fd;
    auto opened = openRegular(path, fd);
    if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
    const auto size = std::get<std::size_t>(opened);
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd->get(), 0);
    if (address == MAP_FAILED) return ReadError{path, errno};
    return std::shared_ptr<const MappedFile>(new MappedFile(address, size));
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) ::munmap(address_, size_);
}

Bytes MappedFile::bytes() const {
    static const std::uint8_t none = 0;
    const auto* data = address_ != nullptr ? static_cast<const std::uint8_t*>(address_) : &none;
    return Bytes::fromFileMapping(shared_from_this(), data, size_);
}

void MappedFile::releaseResidentPages() const { bytes().releaseResidentPages(); }

ReadResult readWholeFile(const std::string& path) {
    std::optional<Descriptor> fd;
    auto opened = openRegular(path, fd);
    if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
    // Read until the end, whatever the size said: the file may change meanwhile.
    // Not cleared first: every byte kept is one read, and clearing megabytes
    // would touch every page twice.
    std::size_t capacity = std::get<std::size_t>(opened) + 1;
    auto data = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    adviseHugePages(data.get(), capacity);
    std::size_t used = 0;
    for (;;) {
        if (used == capacity) {
            auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity * 2);
            std::memcpy(larger.get(), data.get(), used);
            data = std::move(larger);
            capacity *= 2;
        }
        const ssize_t got = ::read(fd->get(), data.get() + used, capacity - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReadError{path, errno};
        if (got == 0) break;
        used += static_cast<std::size_t>(got);
    }
    std::shared_ptr<const std::uint8_t[]> owner(std::move(data));
    const std::uint8_t* start = owner.get();
    return Bytes::fromView(std::move(owner), start, used);
}

}  // namespace pb
