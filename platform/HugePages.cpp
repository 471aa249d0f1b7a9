// SPDX-License-Identifier: Apache-2.0
#include "platform/HugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace pb {

void adviseHugePages(void* data, std::size_t size) {
    constexpr std::uintptr_t hugePage = std::uintptr_t{2} << 20;
    // Only whole huge pages inside the buffer: the advice covers whole pages
    // of the mapping, and the memory around the buffer is not ours.
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + hugePage - 1) & ~(hugePage - 1);
    const std::uintptr_t end = (start + size) & ~(hugePage - 1);
    if (end <= begin) return;
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace pb
