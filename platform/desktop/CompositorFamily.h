// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace pb::desktop {

// Which kind of Wayland compositor runs the session, told by what it offers
// rather than by its name: each family has its own routes to keys and clipboard.
enum class CompositorFamily {
    wlroots,  // input-method v2, virtual keyboard and wlr data-control: sway, and others on wlroots
    kwin,     // KDE's KWin: data-control, its own D-Bus services, no virtual keyboard for us
    gnome,    // GNOME Shell (Mutter): no data-control; its own D-Bus services
    other,
};

struct Compositor {
    CompositorFamily family = CompositorFamily::other;
    std::string evidence;  // what decided, for the log
};

// From the Wayland registry's global interface names and the session bus's names.
Compositor classifyCompositor(std::span<const std::string> globals, std::span<const std::string> busNames);

constexpr std::string_view familyName(CompositorFamily family) {
    switch (family) {
    case CompositorFamily::wlroots: return "wlroots";
    case CompositorFamily::kwin: return "KWin";
    case CompositorFamily::gnome: return "GNOME Shell";
    case CompositorFamily::other: return "other";
    }
    return "other";
}

}  // namespace pb::desktop
