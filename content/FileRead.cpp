#include "content/FileRead.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

std::string ReadError::message() const { return path + ": " + std::strerror(code); }

std::variant<std::shared_ptr<const MappedFile>, ReadError> MappedFile::open(const std::string& path) {
    // A NUL would cut the path short and open another file.
    if (path.find('\0') != std::string::npos) return ReadError{path, ENOENT};
    // Non-blocking, so that a FIFO named like a screenshot cannot hang us waiting for a writer.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return ReadError{path, errno};
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) return ReadError{path, errno};
    if (S_ISDIR(info.st_mode)) return ReadError{path, EISDIR};
    // Only regular files can be mapped; this is what mmap itself answers for the rest.
    if (!S_ISREG(info.st_mode)) return ReadError{path, ENODEV};
    const auto size = static_cast<std::size_t>(info.st_size);
    if (size == 0) return std::shared_ptr<const MappedFile>(new MappedFile(nullptr, 0));
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) return ReadError{path, errno};
    return std::shared_ptr<const MappedFile>(new MappedFile(address, size));
}

MappedFile::~MappedFile() {
    if (address_ != nullptr) ::munmap(address_, size_);
}

Bytes MappedFile::bytes() const {
    static const std::uint8_t none = 0;
    const auto* data = address_ != nullptr ? static_cast<const std::uint8_t*>(address_) : &none;
    return Bytes::fromView(shared_from_this(), data, size_);
}

void MappedFile::releaseResidentPages() const {
    // Only a hint: on failure the pages simply stay.
    if (address_ != nullptr) ::madvise(address_, size_, MADV_DONTNEED);
}

ReadResult readWholeFile(const std::string& path) {
    auto opened = MappedFile::open(path);
    if (auto* error = std::get_if<ReadError>(&opened)) return std::move(*error);
    return std::get<std::shared_ptr<const MappedFile>>(opened)->bytes();
}

}  // namespace pb
