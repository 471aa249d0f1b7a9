// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>

namespace pb {

// The five PNG row filters (None, Sub, Up, Average, Paeth), both ways. `bpp`
// is the distance in bytes between corresponding samples of neighbouring
// pixels (1 to 8); `previous` is the row above, unfiltered (all zero for the
// first row).

// Reverses the filter `type` on `row` in place; false for an unknown type.
bool unfilterRow(std::uint8_t type, std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes,
                 std::size_t bpp);

// Writes the filter type byte and the filtered samples of `row` to `out`
// (bytes + 1), choosing Sub or Up for each row by the smaller sum of
// absolute differences.
void filterRow(const std::uint8_t* row, const std::uint8_t* previous, std::size_t bytes, std::size_t bpp,
               std::uint8_t* out);

}  // namespace pb
