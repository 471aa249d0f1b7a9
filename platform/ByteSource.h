// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pb {

// Bytes made a piece at a time on request. A large document that is only ever
// handed on in pieces (a clipboard transfer) then never exists whole.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::size_t size() const = 0;
    // Writes bytes [offset, offset + out.size()); the range lies within size().
    // Called from any thread, also at once.
    virtual void copy(std::size_t offset, std::span<std::uint8_t> out) const = 0;
};

}  // namespace pb
