// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/FrontWindowTitle.h"

#include <memory>

#include "platform/x11/X11Workspace.h"
#include "platform/x11/XConnection.h"

namespace pb::x11 {

// Opens a connection and returns a callable that asks for the title afresh on each call. Copies of
// the callable share one holder, which lives as long as the last of them. Test the result before
// calling it: it is empty if the connection failed.
std::function<std::optional<std::string>()> frontWindowTitle(const std::string& display) {
    struct Front {
        std::unique_ptr<XConnection> connection;  // the accessibility worker's, the one caller
        // Built on `connection`, so it is declared after it and destroyed before it.
        std::unique_ptr<X11Workspace> workspace;
    };
    auto connection = XConnection::open(display);
    if (!connection) return {};
    auto front = std::make_shared<Front>();
    front->connection = connection.take();
    front->workspace = std::make_unique<X11Workspace>(*front->connection);
    return [front] { return front->workspace->frontWindowTitle(); };
}

}  // namespace pb::x11
