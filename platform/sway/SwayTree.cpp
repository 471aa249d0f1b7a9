// SPDX-License-Identifier: Apache-2.0
#include "platform/sway/SwayTree.h"

#include <simdjson.h>

namespace pb::sway {

namespace {

using simdjson::dom::element;

// Finds the focused window in sway's layout tree by a depth-first walk. focusedWindow parses the
// JSON and starts search at the root; the first focused node with a usable pid ends it, and tiled
// children are tried before floating ones. Names are copied into the result because the parsed
// document dies with the parser on return.
std::optional<FocusedWindow> search(element node, int depth) {
    // Outputs, workspaces, containers, windows: a few levels; a deeper tree is not sway's.
    if (depth > 64) return std::nullopt;
    bool focused = false;
    if (node["focused"].get(focused) == simdjson::SUCCESS && focused) {
        std::int64_t pid = 0;
        // A focused workspace has no pid, so an empty one yields nothing.
        if (node["pid"].get(pid) != simdjson::SUCCESS || pid <= 0) return std::nullopt;
        FocusedWindow window{static_cast<ProcessId>(pid), {}, {}};
        std::string_view name;
        if (node["name"].get(name) == simdjson::SUCCESS) window.title = std::string(name);
        // An XWayland window has a null app_id, which fails as a string and leads on to the class.
        if (node["app_id"].get(name) == simdjson::SUCCESS) {
            window.applicationClass = std::string(name);
        } else if (node["window_properties"]["class"].get(name) == simdjson::SUCCESS) {
            window.applicationClass = std::string(name);
        }
        return window;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        simdjson::dom::array list;
        if (node[children].get(list) != simdjson::SUCCESS) continue;
        for (element child : list)
            if (auto found = search(child, depth + 1)) return found;
    }
    return std::nullopt;
}

}  // namespace

std::optional<FocusedWindow> focusedWindow(std::string_view treeJson) {
    simdjson::dom::parser parser;
    element root;
    if (parser.parse(simdjson::padded_string(treeJson)).get(root) != simdjson::SUCCESS) return std::nullopt;
    return search(root, 0);
}

}  // namespace pb::sway
