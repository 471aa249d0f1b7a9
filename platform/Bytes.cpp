#include "platform/Bytes.h"

#include <sys/mman.h>
#include <unistd.h>

namespace pb {

Bytes::Bytes(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    data_ = reinterpret_cast<const std::uint8_t*>(owned->data());
    size_ = owned->size();
    owner_ = std::move(owned);
}

Bytes::Bytes(std::vector<std::uint8_t> data) {
    auto owned = std::make_shared<const std::vector<std::uint8_t>>(std::move(data));
    data_ = owned->data();
    size_ = owned->size();
    owner_ = std::move(owned);
}

Bytes Bytes::fromView(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    Bytes bytes;
    bytes.owner_ = std::move(owner);
    bytes.data_ = data;
    bytes.size_ = size;
    return bytes;
}

Bytes Bytes::fromFileMapping(std::shared_ptr<const void> owner, const std::uint8_t* data, std::size_t size) {
    Bytes bytes = fromView(std::move(owner), data, size);
    bytes.fileMapping_ = true;
    return bytes;
}

void Bytes::releaseResidentPages() const {
    if (!fileMapping_ || size_ == 0) return;
    // Only whole pages inside the view; a hint, so failure changes nothing.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(data_) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data_) + size_) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace pb
