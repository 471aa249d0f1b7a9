// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace pb {

// The version of the line protocol, apart from the program's: 1.0 as first
// shipped; 1.1 adds the optional "reason" of status lines and refusals. A minor
// step only ever adds what a host that ignores unknown keys can ignore.
inline constexpr std::string_view protocolVersion = "1.1";

}  // namespace pb
