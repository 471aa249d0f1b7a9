// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

namespace pb::x11 {

// Asks that repeats of a held key reach this connection as presses alone, not as
// the release-press pairs that look like the user letting go and pressing again.
// False when the server's XKB cannot.
bool makeRepeatsDetectable(xcb_connection_t* connection);

}  // namespace pb::x11
