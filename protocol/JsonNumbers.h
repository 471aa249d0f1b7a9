// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace pb {

// `json` with every number outside strings written as 0. A token that is not a
// JSON number is left as it is, so text that was not JSON still is not.
// The parser refuses numbers beyond 64 bits; no key we read takes a number, so
// an unlisted key holding one must not cost the whole line.
std::string zeroJsonNumbers(std::string_view json);

}  // namespace pb
