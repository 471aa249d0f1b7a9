// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string_view>

namespace pb {

// Whether notes are worth pasting: anything left after trimming white space
// and line breaks from both ends. Only the decision sees the trimmed text.
bool shouldPasteText(std::string_view text);

}  // namespace pb
