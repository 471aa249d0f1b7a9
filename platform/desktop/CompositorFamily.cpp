// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/CompositorFamily.h"

#include <algorithm>

namespace pb::desktop {

namespace {

// Sorts a compositor into a family by a fixed sequence of tests on the two name lists, where the
// first match returns. The lookups hand back a pointer into the caller's list, or null, so that
// the evidence can quote the very name that matched. That pointer lasts only as long as the list's
// strings; the evidence holds a copy.
const std::string* find(std::span<const std::string> names, std::string_view name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? nullptr : &*found;
}

bool has(std::span<const std::string> names, std::string_view name) { return find(names, name) != nullptr; }

const std::string* firstWithPrefix(std::span<const std::string> names, std::string_view prefix) {
    const auto found =
        std::find_if(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
    return found == names.end() ? nullptr : &*found;
}

}  // namespace

Compositor classifyCompositor(std::span<const std::string> globals, std::span<const std::string> busNames) {
    // The three a key route and a clipboard without focus need, all from wlroots' protocol set.
    constexpr std::string_view wlroots[] = {"zwp_input_method_manager_v2", "zwp_virtual_keyboard_manager_v1",
                                            "zwlr_data_control_manager_v1"};
    // With one of the three missing, the tests below decide instead.
    if (std::all_of(std::begin(wlroots), std::end(wlroots), [&](std::string_view g) { return has(globals, g); }))
        return {CompositorFamily::wlroots, "it offers zwp_input_method_manager_v2, zwp_virtual_keyboard_manager_v1 "
                                           "and zwlr_data_control_manager_v1"};
    // sway offers org_kde_kwin_idle and org_kde_kwin_server_decoration_manager too: only
    // KWin's own bus name or a Plasma global names KWin.
    if (has(busNames, "org.kde.KWin")) return {CompositorFamily::kwin, "the session bus has org.kde.KWin"};
    // Still finds KWin when the bus names could not be listed and busNames is empty.
    if (const auto* plasma = firstWithPrefix(globals, "org_kde_plasma_"))
        return {CompositorFamily::kwin, "it offers " + *plasma};
    // Either protocol counts: org.gnome.Shell on the bus with only ext_data_control_manager_v1
    // offered ends as other, not gnome.
    const bool dataControl =
        has(globals, "zwlr_data_control_manager_v1") || has(globals, "ext_data_control_manager_v1");
    const std::string* gnome = find(busNames, "org.gnome.Shell");
    // Only a fallback: with both names on the bus, the evidence quotes org.gnome.Shell.
    if (!gnome) gnome = firstWithPrefix(busNames, "org.gnome.Mutter.");
    if (gnome && !dataControl)
        return {CompositorFamily::gnome, "the session bus has " + *gnome + " and no data-control is offered"};
    if (gnome) return {CompositorFamily::other, "the session bus has " + *gnome + ", but data-control is offered"};
    // Two empty lists end here too.
    return {CompositorFamily::other,
            "none of wlroots' input-method, virtual-keyboard and data-control globals together, no KWin, no GNOME Shell"};
}

}  // namespace pb::desktop
