#pragma once

#include "platform/Pasteboard.h"
#include "protocol/LineReader.h"

namespace pb {

// Reads one bundle line and puts it on `pasteboard` as one rich item. The exit
// status: 0 only when the pasteboard took the item. Every failure before the
// write leaves the pasteboard untouched.
int runWriteClipboard(LineReader& input, Pasteboard& pasteboard);

}  // namespace pb
