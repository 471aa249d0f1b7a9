// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/ByteSource.h"
#include "platform/Bytes.h"

namespace pb {

// A document of text, of bytes held elsewhere and of the base64 of such bytes,
// made a piece at a time: a large item on the clipboard then costs one copy of
// its screenshots, however many documents embed them.
class GeneratedDocument final : public ByteSource {
public:
    void appendText(std::string text);
    void appendBytes(Bytes bytes);
    void appendBase64(Bytes bytes);

    std::size_t size() const override { return size_; }
    void copy(std::size_t offset, std::span<std::uint8_t> out) const override;

private:
    struct Piece {
        Bytes bytes;
        bool base64 = false;
        std::size_t start = 0;  // offset in the document
        std::size_t size = 0;   // what it takes in the document
    };
    void append(Bytes bytes, bool base64);

    std::vector<Piece> pieces_;
    std::size_t size_ = 0;
};

}  // namespace pb
