// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace pb {

// Standard base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::size_t base64Length(std::size_t bytes);
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);
std::string base64(std::span<const std::uint8_t> bytes);
// Characters [offset, offset + out.size()) of the base64 of `bytes`; the range
// lies within base64Length(bytes.size()).
void base64Slice(std::span<const std::uint8_t> bytes, std::size_t offset, std::span<char> out);

}  // namespace pb
