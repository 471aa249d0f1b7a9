// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace pb::x11 {

// The title of the window in front (_NET_WM_NAME, else WM_NAME), read on a
// connection of its own: the returned function must be called from one
// thread only. Empty when the display cannot be reached.
std::function<std::optional<std::string>()> frontWindowTitle(const std::string& display = {});

}  // namespace pb::x11
