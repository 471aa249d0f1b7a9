// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/X11Desktop.h"

#include "platform/x11/X11EventTaps.h"
#include "platform/x11/X11Pasteboard.h"
#include "platform/x11/X11Workspace.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Holds what the desktop is made of and the order it comes and goes in. connect opens the
// connection first, then builds the pasteboard and the workspace on it; the event taps wait for
// the first call of eventTaps. On the way down the taps go first and the connection last, as a
// member destroyed after the destructor's body. The accessors hand out references into this
// struct, valid only as long as the desktop.
struct X11Desktop::Services {
    std::string display;
    std::unique_ptr<XConnection> connection;  // the main thread's: the pasteboard and the workspace
    std::unique_ptr<X11Pasteboard> pasteboard;
    std::unique_ptr<X11Workspace> workspace;
    std::unique_ptr<X11EventTaps> eventTaps;

    ~Services() {
        eventTaps.reset();
        // Both use the connection: they go first.
        pasteboard.reset();
        workspace.reset();
    }
};

Opened<X11Desktop> X11Desktop::connect(const Options& options) {
    auto services = std::make_unique<Services>();
    auto connection = XConnection::open(options.display);
    if (!connection) return Opened<X11Desktop>::failed(connection.failure(), connection.code());
    services->connection = connection.take();
    services->display = options.display;
    auto pasteboard = X11Pasteboard::create(*services->connection, options.display, options.clipboard);
    // Returning here destroys `services`, and the connection opened above with it.
    if (!pasteboard) return Opened<X11Desktop>::failed(pasteboard.failure(), pasteboard.code());
    services->pasteboard = pasteboard.take();
    services->workspace = std::make_unique<X11Workspace>(*services->connection);
    return std::unique_ptr<X11Desktop>(new X11Desktop(std::move(services)));
}

X11Desktop::X11Desktop(std::unique_ptr<Services> services) : services_(std::move(services)) {}
X11Desktop::~X11Desktop() = default;

Pasteboard& X11Desktop::pasteboard() { return *services_->pasteboard; }
Workspace& X11Desktop::workspace() { return *services_->workspace; }

EventTaps& X11Desktop::eventTaps(Scheduler& main) {
    if (!services_->eventTaps) {
        // The marker is then known for every owner before a key waits on it (markerNow).
        services_->pasteboard->watch(std::string(markerType));
        // Made whether or not the watch could start; without one, markerNow has no answer to give.
        // The taps get the display's name, not the main thread's connection.
        services_->eventTaps = std::make_unique<X11EventTaps>(X11Tap::Options{services_->display}, main);
    }
    return *services_->eventTaps;
}
KeptClipboard X11Desktop::keepClipboardAfterExit() { return services_->pasteboard->keepAfterExit(); }

}  // namespace pb::x11
