// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "protocol/LineReader.h"

namespace pb::testing_support {

// Serves `input` as a stream, in pieces of at most `piece` bytes, so that a
// test can make lines straddle reads.
inline LineReader::ReadFunction textInput(std::string input, std::size_t piece = std::numeric_limits<std::size_t>::max()) {
    auto data = std::make_shared<std::string>(std::move(input));
    auto offset = std::make_shared<std::size_t>(0);
    return [=](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
        const std::size_t n = std::min({piece, capacity, data->size() - *offset});
        std::copy_n(data->data() + *offset, n, buffer);
        *offset += n;
        return static_cast<std::ptrdiff_t>(n);
    };
}

}  // namespace pb::testing_support
