// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland/RegistryGlobals.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace pb::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter of Display. listRegistryGlobals declares the display before the registry and the
// callback, so this runs last, after both proxies on the connection are gone.
struct Disconnect {
    void operator()(wl_display* display) const { wl_display_disconnect(display); }
};
struct DestroyRegistry {
    void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct DestroyCallback {
    void operator()(wl_callback* callback) const { wl_callback_destroy(callback); }
};
using Display = std::unique_ptr<wl_display, Disconnect>;

// Shared by both listeners as their data pointer: global appends through interfaces, synced sets
// done, and dispatchUntil watches done.
struct Listing {
    std::vector<std::string>* interfaces;
    bool done = false;
};

// The string belongs to the event and is copied here. Duplicates stay: two seats give two wl_seat
// entries.
void global(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
    static_cast<Listing*>(data)->interfaces->emplace_back(interface);
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

void synced(void* data, wl_callback*, std::uint32_t) { static_cast<Listing*>(data)->done = true; }
const wl_callback_listener syncListener{synced};

// wl_display_roundtrip with a deadline: the compositor's answers until the sync comes back.
std::string dispatchUntil(wl_display* display, const Listing& listing, Clock::time_point deadline) {
    const int fd = wl_display_get_fd(display);
    while (!listing.done) {
        // Fails while events are still queued. They have to be dispatched first, or poll would
        // sleep on data already taken off the socket.
        while (wl_display_prepare_read(display) != 0)
            if (wl_display_dispatch_pending(display) < 0) return "the compositor's events could not be read";
        // That dispatch may have delivered the sync. A prepared read must be either read or
        // cancelled before leaving.
        if (listing.done) {
            wl_display_cancel_read(display);
            break;
        }
        // EAGAIN means a full socket buffer; what is left goes out on a later pass.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return std::string("cannot write to the compositor: ") + std::strerror(errno);
        }
        // Rounded up, so 0.4 ms left waits 1 ms instead of spinning with a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&readable, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            // The deadline is absolute, so a signal does not lengthen the wait.
            if (ready < 0 && errno == EINTR) continue;
            return "the compositor did not answer in time";
        }
        if (wl_display_read_events(display) < 0) return "the compositor closed the connection";
        if (wl_display_dispatch_pending(display) < 0) return "the compositor's events could not be read";
    }
    return {};
}

}  // namespace

RegistryGlobals listRegistryGlobals(std::chrono::milliseconds limit) {
    RegistryGlobals result;
    const auto deadline = Clock::now() + limit;
    Display display(wl_display_connect(nullptr));
    if (!display) {
        result.failure = std::string("cannot connect to the Wayland display: ") + std::strerror(errno);
        return result;
    }
    Listing listing{&result.interfaces};
    // The registry is asked for before the sync: requests are answered in order, so synced comes
    // after the last of the initial globals.
    std::unique_ptr<wl_registry, DestroyRegistry> registry(wl_display_get_registry(display.get()));
    std::unique_ptr<wl_callback, DestroyCallback> sync(wl_display_sync(display.get()));
    if (!registry || !sync) {
        result.failure = "cannot ask the Wayland display for its globals";
        return result;
    }
    wl_registry_add_listener(registry.get(), &registryListener, &listing);
    wl_callback_add_listener(sync.get(), &syncListener, &listing);
    result.failure = dispatchUntil(display.get(), listing, deadline);
    // A list cut short would pass for a complete one, so a failure leaves none.
    if (!result.failure.empty()) result.interfaces.clear();
    return result;
}

}  // namespace pb::wayland
