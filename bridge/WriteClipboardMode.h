// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

#include "platform/Pasteboard.h"
#include "protocol/LineReader.h"

namespace pb {

// Reads one bundle line and puts it on `pasteboard` as one rich item. The exit
// status: 0 only when the pasteboard took the item. Every failure before the
// write leaves the pasteboard untouched. Every failure says why in `why` (one
// line, for standard error); a refused write as `refused` says, since only the
// caller knows whether there is a clipboard at all.
int runWriteClipboard(LineReader& input, Pasteboard& pasteboard, std::string* why = nullptr,
                      std::string_view refused = "the clipboard refused the item");

}  // namespace pb
