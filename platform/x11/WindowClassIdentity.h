// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

namespace pb::x11 {

// The reverse-DNS identifier that application classification knows, for a
// window's WM_CLASS property ("instance\0class\0"). Judged by the class part,
// which stays put when a browser runs with a profile of its own. Nothing for a
// class we do not know.
std::optional<std::string_view> bundleIdentifierForWindowClass(std::string_view wmClass);

}  // namespace pb::x11
