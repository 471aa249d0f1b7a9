// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace pb::wayland {

// The interface names of the globals a Wayland compositor offers us, or why they are unknown.
struct RegistryGlobals {
    std::vector<std::string> interfaces;
    std::string failure;  // empty when listed
};

// Connects to the compositor named by WAYLAND_DISPLAY (as libwayland-client finds it), lists the
// registry's globals and disconnects. A compositor that does not answer within `limit` is left,
// its globals unknown: the bridge must not hang at start on a stuck session.
RegistryGlobals listRegistryGlobals(std::chrono::milliseconds limit);

}  // namespace pb::wayland
