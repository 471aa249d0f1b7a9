// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/XConnection.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace pb::x11 {

namespace {

// Wraps one xcb connection: opening it, looking up atoms, making windows and waiting for events.
// xcb queues requests and delivers replies later, so methods that need an answer block on the
// reply, while those that need none leave the request queued or flush it. The two atom maps mirror
// each other and are filled by both atom() and atomNames(), so a name learnt in one direction also
// serves the other. A lost connection shows up as a null reply or a null event, not as an
// exception.
std::string why(int error, int savedErrno) {
    switch (error) {
    case XCB_CONN_ERROR:
        // A refusal's reason (say, too many clients) the library writes to stderr itself.
        return savedErrno != 0 ? std::strerror(savedErrno) : "the server refused or closed the connection";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "the display name is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display has no such screen";
    default: return "error " + std::to_string(error);
    }
}

}  // namespace

Opened<XConnection> XConnection::open(const std::string& display) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    if (!name || !*name) return Opened<XConnection>::failed("DISPLAY is not set", StatusReason::noDisplay);
    // A successful call need not reset errno, so a stale value from earlier work could otherwise
    // be reported as the reason. If it is still 0 after a failure, why() falls back to its fixed
    // text.
    errno = 0;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    // Copied at once, because the xcb calls below may change errno before the message is built.
    const int savedErrno = errno;
    // xcb_connect never returns null: failure is kept as an error state in the object, and even a
    // failed connection has to be given to xcb_disconnect.
    if (const int error = xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return Opened<XConnection>::failed("cannot connect to display " + std::string(name) + ": " +
                                           why(error, savedErrno),
                                           StatusReason::noDisplay);
    }
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const auto screen = xcb_setup_roots_iterator(setup);
    // `rem` counts the screens left in the iterator, and `data` may be read only while it is above
    // 0.
    if (screen.rem == 0) {
        xcb_disconnect(connection);
        return Opened<XConnection>::failed("display " + std::string(name) + " has no screen",
                                           StatusReason::noDisplay);
    }
    return std::unique_ptr<XConnection>(new XConnection(connection, screen.data->root));
}

XConnection::XConnection(xcb_connection_t* connection, xcb_window_t root) : connection_(connection), root_(root) {}

XConnection::~XConnection() { xcb_disconnect(connection_); }

std::size_t XConnection::maxRequestBytes() const {
    // xcb gives the length in four-byte units, so 65,535 units become 262,140 bytes.
    return static_cast<std::size_t>(xcb_get_maximum_request_length(connection_)) * 4;
}

xcb_atom_t XConnection::atom(std::string_view name) {
    const std::string key(name);
    if (auto found = atoms_.find(key); found != atoms_.end()) return found->second;
    // The 0 turns off "only if it exists": the server creates an unknown atom, so asking for a new
    // name also succeeds.
    auto cookie = xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(key.size()), key.data());
    XPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr));
    // A failure is not cached, so a later call asks the server again.
    if (!reply) return XCB_ATOM_NONE;
    atoms_.emplace(key, reply->atom);
    names_.emplace(reply->atom, key);
    return reply->atom;
}

std::optional<std::string> XConnection::atomName(xcb_atom_t atom) {
    auto names = atomNames({atom});
    // atomNames() returns one entry per atom passed in, so front() exists here.
    if (names.front().empty()) return std::nullopt;
    return names.front();
}

std::vector<std::string> XConnection::atomNames(const std::vector<xcb_atom_t>& atoms) {
    std::vector<std::string> names(atoms.size());
    std::vector<std::pair<std::size_t, xcb_get_atom_name_cookie_t>> pending;
    // Requests for unknown atoms go out together before the first reply is awaited, so many names
    // cost about one round trip. The stored index leads each reply back to its slot: for {known,
    // XCB_ATOM_NONE, unknown} only index 2 is pending, and slot 1 stays empty.
    for (std::size_t i = 0; i < atoms.size(); ++i) {
        if (auto found = names_.find(atoms[i]); found != names_.end())
            names[i] = found->second;
        else if (atoms[i] != XCB_ATOM_NONE)
            pending.emplace_back(i, xcb_get_atom_name(connection_, atoms[i]));
    }
    for (const auto& [i, cookie] : pending) {
        XPtr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection_, cookie, nullptr));
        if (!reply) continue;
        // The name in the reply has no terminating null, so its length must be passed along.
        names[i].assign(xcb_get_atom_name_name(reply.get()),
                        static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
        names_.emplace(atoms[i], names[i]);
        atoms_.emplace(names[i], atoms[i]);
    }
    return names;
}

xcb_window_t XConnection::createWindow(std::uint32_t eventMask) {
    // The id is chosen on the client side, so it can be returned without waiting. The create
    // request itself stays queued until something flushes, such as waitForEvent() or a call that
    // waits for a reply.
    const xcb_window_t window = xcb_generate_id(connection_);
    const std::uint32_t values[] = {eventMask};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, values);
    return window;
}

void XConnection::destroyWindow(xcb_window_t window) {
    xcb_destroy_window(connection_, window);
    // No reply is awaited here, so without the flush the request could sit in the output buffer.
    xcb_flush(connection_);
}

Event XConnection::pollEvent() { return Event(xcb_poll_for_event(connection_)); }

Event XConnection::waitForEvent(Clock::time_point deadline) {
    // The awaited event may be the effect of a request still in the buffer, so that has to leave
    // before sleeping.
    xcb_flush(connection_);
    for (;;) {
        // xcb may already have read events off the socket, for instance while waiting for a reply.
        // poll() would not report those, so the queue is checked before each sleep, and at least
        // once even when the deadline has passed.
        if (auto event = pollEvent()) return event;
        if (broken()) return nullptr;
        // Rounded up so that 0.4 ms left waits 1 ms; rounding down would give 0 and end the wait
        // early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return nullptr;
        // The result of poll() is not needed: readable, timed out or interrupted, the loop checks
        // again. The cap keeps the value within int, and a longer wait simply takes several turns.
        pollfd socket{fd(), POLLIN, 0};
        ::poll(&socket, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    }
}

bool XConnection::sync() {
    // The focus is of no interest; the request is used because it has a reply, which the server
    // sends after handling everything queued before it.
    XPtr<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return reply != nullptr;
}

}  // namespace pb::x11
