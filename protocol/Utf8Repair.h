// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace pb {

// Replaces every maximal ill-formed subsequence with U+FFFD, the way the
// Unicode standard recommends; well-formed text comes back unchanged.
std::string repairUtf8(std::string text);

}  // namespace pb
