// SPDX-License-Identifier: Apache-2.0
#include "content/PngIdatStream.h"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace pb {

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// isal_inflate counts in 32 bits.
constexpr std::size_t maxStep = std::size_t{1} << 30;
constexpr std::size_t releaseStep = std::size_t{1} << 20;

}  // namespace

PngIdatStream::PngIdatStream(std::span<const std::uint8_t> file, std::size_t firstChunk, Bytes mapping)
    : file_(file), next_(firstChunk), mapping_(std::move(mapping)), state_(new (std::nothrow) inflate_state) {
    if (!state_) {
        failed_ = true;
        return;
    }
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_ZLIB;
}

PngIdatStream::~PngIdatStream() = default;

// Hands the next IDAT chunk's data to the inflater; false at the end of the
// run of IDAT chunks or on a damaged chunk.
bool PngIdatStream::nextChunk() {
    while (true) {
        if (file_.size() - std::min(next_, file_.size()) < 12) return false;
        const std::uint8_t* chunk = file_.data() + next_;
        const std::uint32_t length = bigEndian32(chunk);
        if (std::memcmp(chunk + 4, "IDAT", 4) != 0) return false;
        if (length > 0x7fffffffu || file_.size() - next_ - 12 < length) return false;
        const std::uint32_t stored = bigEndian32(chunk + 8 + length);
        if (libdeflate_crc32(0, chunk + 4, std::size_t{length} + 4) != stored) return false;
        // The chunks before this one are all inflated: a madvise per megabyte.
        if (next_ - released_ >= releaseStep && !mapping_.empty()) {
            mapping_.releaseResidentPages(released_, next_ - released_);
            released_ = next_;
        }
        next_ += std::size_t{length} + 12;
        if (length == 0) continue;
        state_->next_in = const_cast<std::uint8_t*>(chunk + 8);
        state_->avail_in = length;
        return true;
    }
}

bool PngIdatStream::read(std::span<std::uint8_t> out) {
    while (!out.empty() && !failed_) {
        if (state_->block_state == ISAL_BLOCK_FINISH) return failed_ = true, false;
        // The inflater may still hold input bits from earlier chunks, so one
        // call is made even when the chunks have run out.
        const bool more = state_->avail_in > 0 || nextChunk();
        const std::size_t step = std::min(out.size(), maxStep);
        state_->next_out = out.data();
        state_->avail_out = static_cast<std::uint32_t>(step);
        if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return failed_ = true, false;
        const std::size_t produced = step - state_->avail_out;
        if (produced == 0 && !more) return failed_ = true, false;
        out = out.subspan(produced);
    }
    return !failed_;
}

bool PngIdatStream::finish() {
    // The checksum follows the last byte of pixel data and may sit in a later
    // chunk; anything the stream still holds past the image is ignored.
    std::uint8_t spare[256];
    while (!failed_ && state_->block_state != ISAL_BLOCK_FINISH) {
        const bool more = state_->avail_in > 0 || nextChunk();
        const auto before = state_->block_state;
        state_->next_out = spare;
        state_->avail_out = sizeof spare;
        if (isal_inflate(state_.get()) != ISAL_DECOMP_OK) return failed_ = true, false;
        if (!more && state_->avail_out == sizeof spare && state_->block_state == before &&
            state_->block_state != ISAL_BLOCK_FINISH)
            return failed_ = true, false;
    }
    return !failed_;
}

}  // namespace pb
