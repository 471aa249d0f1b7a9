// SPDX-License-Identifier: Apache-2.0
#include "platform/Bytes.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace pb {

// Implements a shared immutable buffer over three kinds of storage: memory it owns, memory or a
// file mapping that an owner keeps alive, and bytes a source makes on request. Copies of a
// generated buffer share one Generated, so whole() builds the full array once for all of them,
// while copyTo() asks the source for just the range and never builds it.
struct Bytes::Generated {
    std::shared_ptr<const ByteSource> source;
    std::once_flag once;
    std::unique_ptr<std::uint8_t[]> whole;
};

Bytes::Bytes(std::string text) {
    auto owned = std::make_shared<const std::string>(std::move(text));
    // Taken from the string's final place on the heap: a short string keeps its characters inside
    // the object, so a pointer taken before the move would dangle.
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

Bytes Bytes::generated(std::shared_ptr<const ByteSource> source) {
    Bytes bytes;
    bytes.size_ = source->size();
    bytes.generated_ = std::make_shared<Generated>();
    bytes.generated_->source = std::move(source);
    return bytes;
}

const std::uint8_t* Bytes::whole() const {
    Generated& g = *generated_;
    // Threads that arrive together wait for one copy; if it throws, the flag stays unset and the
    // next call tries again.
    std::call_once(g.once, [&] {
        g.whole = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
        g.source->copy(0, {g.whole.get(), size_});
    });
    return g.whole.get();
}

void Bytes::copyTo(std::size_t offset, std::span<std::uint8_t> out) const {
    if (out.empty()) return;
    if (generated_)
        generated_->source->copy(offset, out);
    else
        std::memcpy(out.data(), data_ + offset, out.size());
}

void Bytes::releaseResidentPages() const { releaseResidentPages(0, size_); }

void Bytes::releaseResidentPages(std::size_t offset, std::size_t size) const {
    // Owned memory must not get past here, since MADV_DONTNEED would drop its contents for good.
    if (!fileMapping_ || size == 0 || offset >= size_) return;
    size = std::min(size, size_ - offset);
    // Only whole pages inside the range; a hint, so failure changes nothing.
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Start rounds up and end rounds down: with 4096-byte pages, addresses 100 to 9000 release
    // 4096 to 8192.
    const auto begin = (reinterpret_cast<std::uintptr_t>(data_ + offset) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data_ + offset) + size) / page * page;
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace pb
