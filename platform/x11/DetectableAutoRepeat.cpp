// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/DetectableAutoRepeat.h"

// xkb.h names a field `explicit`, which C++ reserves: rename it while reading the header.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Turns on a per-client XKB flag and believes the server's reply, not the request, on whether it
// took. The order is fixed: find the extension, negotiate its version, then set the flag. An
// unanswered or refused step returns false.
bool makeRepeatsDetectable(xcb_connection_t* connection) {
    const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
    if (!xkb || !xkb->present) return false;
    // XKB refuses a client's other requests until this one has succeeded.
    XPtr<xcb_xkb_use_extension_reply_t> use(
        xcb_xkb_use_extension_reply(connection, xcb_xkb_use_extension(connection, 1, 0), nullptr));
    if (!use || !use->supported) return false;
    const std::uint32_t detectable = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    // The first `detectable` selects the flag to change, the second is its new value; the zeros
    // leave the automatic-reset controls alone.
    XPtr<xcb_xkb_per_client_flags_reply_t> flags(xcb_xkb_per_client_flags_reply(
        connection, xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, detectable, detectable, 0, 0, 0),
        nullptr));
    return flags && (flags->value & detectable) != 0;
}

}  // namespace pb::x11
