// SPDX-License-Identifier: Apache-2.0
#include "content/GeneratedDocument.h"

#include <algorithm>

#include "content/Base64.h"

namespace pb {

// Keeps a document as pieces laid end to end and copies out any range of it. Appending records
// only the bytes, their start and the length they will take; base64 is encoded when copy reaches
// that part. Starts grow in append order, which lets copy find its first piece by binary search.
void GeneratedDocument::append(Bytes bytes, bool base64) {
    const std::size_t size = base64 ? base64Length(bytes.size()) : bytes.size();
    if (size == 0) return;
    pieces_.push_back({std::move(bytes), base64, size_, size});
    size_ += size;
}

void GeneratedDocument::appendText(std::string text) { append(Bytes(std::move(text)), false); }
void GeneratedDocument::appendBytes(Bytes bytes) { append(std::move(bytes), false); }
void GeneratedDocument::appendBase64(Bytes bytes) { append(std::move(bytes), true); }

void GeneratedDocument::copy(std::size_t offset, std::span<std::uint8_t> out) const {
    if (out.empty()) return;
    // The last piece that starts at or before the offset.
    auto piece = std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                                  [](std::size_t at, const Piece& p) { return at < p.start; });
    // The search stops one past the wanted piece: with starts 0 and 10, offset 12 gives the end,
    // steps back to the second piece and reads from 2 within it.
    for (--piece; !out.empty(); ++piece) {
        const std::size_t within = offset - piece->start;
        const std::size_t take = std::min(piece->size - within, out.size());
        if (piece->base64)
            base64Slice(piece->bytes.span(), within, {reinterpret_cast<char*>(out.data()), take});
        else
            piece->bytes.copyTo(within, out.first(take));
        out = out.subspan(take);
        offset += take;
    }
}

}  // namespace pb
