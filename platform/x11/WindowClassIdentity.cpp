// SPDX-License-Identifier: Apache-2.0
#include "platform/x11/WindowClassIdentity.h"

#include "platform/ApplicationIdentity.h"

namespace pb::x11 {

// Cuts the second NUL-terminated string out of the property and looks it up: "term\0Editor\0" asks
// for "Editor", with or without the last NUL; no NUL at all gives nothing.
std::optional<std::string_view> bundleIdentifierForWindowClass(std::string_view wmClass) {
    const auto split = wmClass.find('\0');
    if (split == std::string_view::npos) return std::nullopt;
    std::string_view className = wmClass.substr(split + 1);
    if (const auto end = className.find('\0'); end != std::string_view::npos) className = className.substr(0, end);
    return bundleIdentifierForApplicationClass(className);
}

}  // namespace pb::x11
