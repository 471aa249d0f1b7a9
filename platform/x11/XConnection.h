// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/Opened.h"

namespace pb::x11 {

// Replies and events come from malloc.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XPtr = std::unique_ptr<T, FreeDeleter>;
using Event = XPtr<xcb_generic_event_t>;

using Clock = std::chrono::steady_clock;

// One connection to the X server, with its atom cache. Not shared between
// threads: each thread that talks to the server opens its own.
class XConnection {
public:
    // `display` empty: $DISPLAY. Fails, saying why, when the display cannot be reached.
    static Opened<XConnection> open(const std::string& display = {});
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return root_; }
    int fd() const { return xcb_get_file_descriptor(connection_); }
    bool broken() const { return xcb_connection_has_error(connection_) != 0; }
    // The largest property value one request can carry, in bytes.
    std::size_t maxRequestBytes() const;

    // XCB_ATOM_NONE when the server does not answer.
    xcb_atom_t atom(std::string_view name);
    std::optional<std::string> atomName(xcb_atom_t atom);
    // Names of many atoms in one round of requests; an unnamed atom gives an empty name.
    std::vector<std::string> atomNames(const std::vector<xcb_atom_t>& atoms);

    // An unmapped input-only window listening for `eventMask`.
    xcb_window_t createWindow(std::uint32_t eventMask);
    void destroyWindow(xcb_window_t window);

    // Next event, waiting until `deadline`; null on time-out or a broken connection.
    Event waitForEvent(Clock::time_point deadline);
    // An event already received, or null.
    Event pollEvent();
    // A round trip: every event the server sent before it has been received afterwards.
    bool sync();

    // A server timestamp taken from a zero-length property append on `window`, which
    // must listen for property changes. Events seen meanwhile go to `onOther`.
    template <class OnOther>
    std::optional<xcb_timestamp_t> serverTime(xcb_window_t window, Clock::duration limit, OnOther&& onOther);

private:
    explicit XConnection(xcb_connection_t* connection, xcb_window_t root);
    xcb_connection_t* connection_;
    xcb_window_t root_;
    std::unordered_map<std::string, xcb_atom_t> atoms_;
    std::unordered_map<xcb_atom_t, std::string> names_;
};

// The event's type without the "sent by a client" bit.
inline std::uint8_t eventType(const xcb_generic_event_t& event) { return event.response_type & 0x7f; }

template <class OnOther>
std::optional<xcb_timestamp_t> XConnection::serverTime(xcb_window_t window, Clock::duration limit, OnOther&& onOther) {
    const xcb_atom_t property = atom("PB_TIMESTAMP");
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection_);
    const auto deadline = Clock::now() + limit;
    while (auto event = waitForEvent(deadline)) {
        if (eventType(*event) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            if (notify->window == window && notify->atom == property) return notify->time;
        }
        onOther(*event);
    }
    return std::nullopt;
}

}  // namespace pb::x11
