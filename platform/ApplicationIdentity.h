// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

namespace pb {

// The reverse-DNS identifier that application classification knows, for the
// name a desktop gives an application's windows: X11's WM_CLASS class, a Wayland
// app_id. Case does not matter. Nothing for a name we do not know.
std::optional<std::string_view> bundleIdentifierForApplicationClass(std::string_view className);

}  // namespace pb
