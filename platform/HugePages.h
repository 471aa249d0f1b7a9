// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>

namespace pb {

// A large buffer written once from end to end (a canvas, a document) is first
// touched page by page, and in a virtual machine each 4 KiB fault is costly:
// asking for huge pages over the buffer turns 512 faults into one. Call it
// after allocating and before writing. A hint: where it is refused, nothing
// changes. Small buffers are left alone.
void adviseHugePages(void* data, std::size_t size);

}  // namespace pb
