// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "platform/PasteboardItem.h"

namespace pb {

// One format of a clipboard with its bytes: an X11 target (8-bit data, the
// property type the target itself) or a MIME type of a Wayland selection.
struct NamedBytes {
    std::string name;
    Bytes data;
    friend bool operator==(const NamedBytes&, const NamedBytes&) = default;
};

}  // namespace pb
