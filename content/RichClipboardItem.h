// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <variant>

#include "content/FileRead.h"
#include "platform/PasteboardItem.h"
#include "protocol/PasteBundle.h"

namespace pb {

// The one item that carries a whole bundle to any application: rich text and
// HTML with the screenshots embedded, the notes as plain text when worth
// pasting, one PNG of all screenshots when it can be made, and the bundle's id
// under the marker type. Fails only with the read error of the first
// unreadable file, in which case nothing is made.
std::variant<PasteboardItem, ReadError> richClipboardItem(const PasteBundle& bundle);

}  // namespace pb
