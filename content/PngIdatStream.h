// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Bytes.h"

struct inflate_state;

namespace pb {

// The pixel data of a PNG, inflated on demand from its run of IDAT chunks in
// the file's bytes. Each chunk's CRC is checked before it is used and the
// stream's Adler-32 at its end, so corrupt data gives an error, not pixels.
// Holds no more than the inflater's own window, whatever the image size.
class PngIdatStream {
public:
    // `firstChunk` is the offset of the first IDAT chunk's length field. When
    // `mapping` is the file mapping `file` views, the pages the inflater is
    // done with are let go as it reads on: a large screenshot then never
    // becomes resident whole.
    PngIdatStream(std::span<const std::uint8_t> file, std::size_t firstChunk, Bytes mapping = {});
    ~PngIdatStream();
    PngIdatStream(const PngIdatStream&) = delete;
    PngIdatStream& operator=(const PngIdatStream&) = delete;

    // Fills all of `out`; false on corrupt or truncated data.
    bool read(std::span<std::uint8_t> out);
    // After the last byte has been read: true when the stream ends there with
    // a matching checksum.
    bool finish();

private:
    bool nextChunk();

    std::span<const std::uint8_t> file_;
    std::size_t next_;  // offset of the next chunk not yet handed to the inflater
    Bytes mapping_;     // empty unless the file's pages are let go behind the reading
    std::size_t released_ = 0;
    std::unique_ptr<inflate_state> state_;
    bool failed_ = false;
};

}  // namespace pb
