// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string_view>

// What our GNOME Shell extension (extension/shellkeys.js) and the bridge agree on. The
// extension keeps its own copy of these; a unit test holds the two equal.
namespace pb::gnome {

inline constexpr std::string_view extensionUuid = "paste-bridge@paste-bridge.org";
inline constexpr std::string_view busName = "org.paste_bridge.ShellKeys";
inline constexpr std::string_view objectPath = "/org/paste_bridge/ShellKeys";
inline constexpr std::string_view interfaceName = "org.paste_bridge.ShellKeys1";
// Raised whenever a method or signal changes; the two sides refuse each other otherwise.
inline constexpr std::uint32_t interfaceVersion = 1;

}  // namespace pb::gnome
