// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Keys.h"

namespace pb {

// Command-V and nothing else among Shift, Option and Control.
constexpr bool isPasteShortcut(Key key, bool command, bool extraModifiers) {
    return key == Key::v && command && !extraModifiers;
}

}  // namespace pb
