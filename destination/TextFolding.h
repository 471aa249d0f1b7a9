// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace pb {

// Locale-independent full Unicode lower-casing. Bytes that are not UTF-8
// become U+FFFD, so no token can match across them.
std::string lowercased(std::string_view text);

// Case-folded and stripped of diacritical marks (canonical decomposition,
// combining marks removed), then lower-cased: "Pregúntale" -> "preguntale".
std::string foldedForMatching(std::string_view text);

}  // namespace pb
