// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/X11Workspace.h"

#include <xcb/res.h>

#include <cstring>

#include "platform/x11/WindowClassIdentity.h"

namespace pb::x11 {

// Finds the application in front and its window's title by asking the X server anew on each call.
// Both public answers start from the window manager's active window and fall back to the input
// focus, climbed to its top-level window and then searched down for the client window. From that
// window come the process id, the class that maps to an identifier, and the title. The constructor
// prepares the atoms and the extension flag that these lookups share.
X11Workspace::X11Workspace(XConnection& x) : x_(x) {
    activeWindow_ = x_.atom("_NET_ACTIVE_WINDOW");
    wmPid_ = x_.atom("_NET_WM_PID");
    wmClass_ = x_.atom("WM_CLASS");
    wmState_ = x_.atom("WM_STATE");
    wmName_ = x_.atom("_NET_WM_NAME");
    utf8String_ = x_.atom("UTF8_STRING");
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(x_.get(), &xcb_res_id);
    if (extension && extension->present) {
        XPtr<xcb_res_query_version_reply_t> version(
            xcb_res_query_version_reply(x_.get(), xcb_res_query_version(x_.get(), 1, 2), nullptr));
        // Client ids can be asked for from version 1.2 of the extension on: 1.1 leaves the flag
        // false, 1.2 and 2.0 set it.
        hasResourceExtension_ = version && (version->server_major > 1 || version->server_minor >= 2);
    }
}

std::optional<std::string> X11Workspace::property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    // The length counts 4-byte units, so 1024 reads at most 4096 bytes and a longer value arrives
    // cut. If the stored type differs from the one asked for, the server sends no bytes and the
    // result is an empty string, not nullopt.
    XPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(x_.get(), xcb_get_property(x_.get(), 0, window, name, type, 0, 1024), nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    // Built from pointer and length because values may contain NULs: WM_CLASS is two strings, each
    // ended by one.
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::optional<xcb_window_t> X11Workspace::activeWindow() {
    auto value = property(x_.root(), activeWindow_, XCB_ATOM_WINDOW);
    if (!value || value->size() < 4) return std::nullopt;
    xcb_window_t window;
    std::memcpy(&window, value->data(), 4);
    if (window == XCB_NONE) return std::nullopt;  // window managers pass through None between two windows
    return window;
}

std::optional<xcb_window_t> X11Workspace::focusedTopLevel() {
    XPtr<xcb_get_input_focus_reply_t> focus(
        xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
    // None and PointerRoot are special values, not windows whose parents could be queried.
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x_.root())
        return std::nullopt;
    xcb_window_t window = focus->focus;
    // Each step up costs a round trip; the bound ends the climb even if the tree is rearranged
    // meanwhile.
    for (int depth = 0; depth < 64; ++depth) {
        XPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x_.get(), xcb_query_tree(x_.get(), window), nullptr));
        if (!tree) return std::nullopt;
        if (tree->parent == tree->root || tree->parent == XCB_NONE) return clientWindow(window, 0);
        window = tree->parent;
    }
    return std::nullopt;
}

// A top-level window may be a frame around the client window that carries the properties.
std::optional<xcb_window_t> X11Workspace::clientWindow(xcb_window_t window, int depth) {
    // Either property marks a client window; WM_STATE is accepted with whatever type it has.
    if (property(window, wmClass_, XCB_ATOM_STRING) || property(window, wmState_, XCB_GET_PROPERTY_TYPE_ANY))
        return window;
    if (depth >= 3) return std::nullopt;
    XPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x_.get(), xcb_query_tree(x_.get(), window), nullptr));
    if (!tree) return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i)
        if (auto client = clientWindow(children[i], depth + 1)) return client;
    // Only the starting window stands in for itself when no descendant qualifies. Deeper levels
    // report nothing, so the caller's loop goes on to the next sibling.
    return depth == 0 ? std::optional(window) : std::nullopt;
}

std::optional<ProcessId> X11Workspace::processOf(xcb_window_t window) {
    if (auto pid = property(window, wmPid_, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
        std::uint32_t value;
        std::memcpy(&value, pid->data(), 4);
        if (value > 0) return static_cast<ProcessId>(value);
    }
    if (!hasResourceExtension_) return std::nullopt;
    // Any window id names the client that created it, so the window itself serves as the client
    // here.
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    XPtr<xcb_res_query_client_ids_reply_t> reply(
        xcb_res_query_client_ids_reply(x_.get(), xcb_res_query_client_ids(x_.get(), 1, &spec), nullptr));
    if (!reply) return std::nullopt;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem; xcb_res_client_id_value_next(&it)) {
        if (!(it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) ||
            xcb_res_client_id_value_value_length(it.data) < 1)
            continue;
        const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
        if (pid > 0) return static_cast<ProcessId>(pid);
    }
    return std::nullopt;
}

std::optional<std::string> X11Workspace::frontWindowTitle() {
    auto window = activeWindow();
    if (!window) window = focusedTopLevel();
    if (!window) return std::nullopt;
    if (auto title = property(*window, wmName_, utf8String_)) return title;
    return property(*window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    auto window = activeWindow();
    if (!window) window = focusedTopLevel();
    if (!window) return std::nullopt;
    auto pid = processOf(*window);
    if (!pid) return std::nullopt;
    RunningApplication application{*pid, std::nullopt};
    // A missing or unmapped class still yields the application, with its process id alone.
    if (auto wmClass = property(*window, wmClass_, XCB_ATOM_STRING))
        if (auto identifier = bundleIdentifierForWindowClass(*wmClass)) application.bundleIdentifier = std::string(*identifier);
    return application;
}

}  // namespace pb::x11
