// SPDX-License-Identifier: Apache-2.0
#include "platform/desktop/CompositorFamily.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace pb::desktop {
namespace {

// Checks how a compositor's family is told from two lists, the Wayland globals it offers and the
// names on the session bus. Each list is written as one string and split at white space here, an
// empty string giving an empty list. The table pairs such lists with the expected family and a
// part of the evidence, and one loop passes every row through classifyCompositor.
std::vector<std::string> words(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string word; in >> word;) out.push_back(word);
    return out;
}

// Globals and bus names as the compositors on Debian 12 and 13 offered them (abridged
// to what tells them apart, and what could mislead).
constexpr const char* sway17 =
    "wl_shm wl_compositor wl_data_device_manager zxdg_output_manager_v1 org_kde_kwin_idle zwlr_layer_shell_v1 xdg_wm_base "
    "org_kde_kwin_server_decoration_manager zxdg_decoration_manager_v1 zwlr_output_manager_v1 zwp_input_method_manager_v2 "
    "zwp_text_input_manager_v3 zwlr_foreign_toplevel_manager_v1 zwlr_data_control_manager_v1 "
    "zwp_primary_selection_device_manager_v1 xdg_activation_v1 zwp_virtual_keyboard_manager_v1 "
    "zwlr_virtual_pointer_manager_v1 zwlr_input_inhibit_manager_v1 wl_seat wl_output";
// Shares zwlr_layer_shell_v1, zwlr_data_control_manager_v1 and org_kde_kwin_idle with sway above,
// so none of these can decide between the two. It has org_kde_plasma_shell, which sway lacks, and
// no zwp_input_method_manager_v2.
constexpr const char* kwin527 =
    "wl_compositor zwp_tablet_manager_v2 xdg_wm_base zwlr_layer_shell_v1 wl_shm wl_seat wl_data_device_manager "
    "zwlr_data_control_manager_v1 zwp_primary_selection_device_manager_v1 org_kde_kwin_idle org_kde_plasma_shell "
    "org_kde_kwin_appmenu_manager org_kde_plasma_virtual_desktop_management org_kde_kwin_server_decoration_manager "
    "kde_output_management_v2 wl_output zwp_text_input_manager_v3";
// Has no data-control global of either kind, and that absence is part of what the GNOME rows rely
// on.
constexpr const char* gnome43 =
    "wl_compositor wl_shm wl_output zxdg_output_manager_v1 wl_data_device_manager zwp_primary_selection_device_manager_v1 "
    "wl_subcompositor xdg_wm_base gtk_shell1 wp_viewporter wl_seat zwp_text_input_manager_v3 xdg_activation_v1";
// Belongs to none of the known families, though it offers the common globals and an older text
// input protocol.
constexpr const char* weston10 =
    "wl_compositor wl_subcompositor wp_viewporter wl_data_device_manager wl_shm wl_output zwp_input_panel_v1 "
    "zwp_text_input_manager_v1 xdg_wm_base weston_desktop_shell weston_screenshooter";

// evidencePart is a piece of the explanation that must come with the answer, so a right family
// found for the wrong reason still fails.
struct Case {
    const char* name;
    const char* globals;
    const char* busNames;
    CompositorFamily expected;
    const char* evidencePart;
};

TEST(CompositorFamily, ToldByWhatItOffers) {
    // Several rows fix which sign wins. Sway's globals beat a KDE bus name, yet without an input
    // method global the virtual keyboard and data-control are not enough for wlroots. KWin is
    // known by its bus name or its Plasma globals alone. For GNOME a bus name is not enough once
    // data-control is offered, and the dot in "org.gnome.Mutter." keeps org.gnome.MutterX out.
    const Case cases[] = {
        {"sway 1.7 (also offers org_kde_kwin_* globals)", sway17, "org.freedesktop.DBus org.a11y.Bus",
         CompositorFamily::wlroots, "zwp_input_method_manager_v2"},
        {"wlroots globals win over a KDE bus name", sway17, "org.kde.KWin", CompositorFamily::wlroots,
         "zwlr_data_control_manager_v1"},
        {"wlroots without an input method", "zwp_virtual_keyboard_manager_v1 zwlr_data_control_manager_v1 "
                                            "org_kde_kwin_server_decoration_manager wl_seat",
         "", CompositorFamily::other, "none of"},
        {"KWin 5.27 by its bus name", kwin527, "org.kde.KWin org.kde.kglobalaccel", CompositorFamily::kwin,
         "org.kde.KWin"},
        {"KWin 5.27 without a session bus", kwin527, "", CompositorFamily::kwin, "org_kde_plasma_shell"},
        {"KWin's bus name without its display's globals", "", "org.kde.KWin", CompositorFamily::kwin, "org.kde.KWin"},
        {"GNOME Shell 43", gnome43, "org.gnome.Mutter.RemoteDesktop org.gnome.Shell org.gnome.Shell.Screenshot",
         CompositorFamily::gnome, "org.gnome.Shell and no data-control"},
        {"bare Mutter", gnome43, "org.gnome.Mutter.DisplayConfig", CompositorFamily::gnome, "org.gnome.Mutter."},
        {"a GNOME bus beside a compositor with data-control", "wl_seat ext_data_control_manager_v1",
         "org.gnome.Shell", CompositorFamily::other, "data-control is offered"},
        {"a name that only starts like Mutter's", gnome43, "org.gnome.MutterX", CompositorFamily::other, "none of"},
        {"weston 10", weston10, "org.freedesktop.DBus", CompositorFamily::other, "none of"},
        {"nothing known", "", "", CompositorFamily::other, "none of"},
    };
    for (const Case& c : cases) {
        const auto globals = words(c.globals), busNames = words(c.busNames);
        const Compositor compositor = classifyCompositor(globals, busNames);
        // Compared by name so that a failure shows readable families.
        EXPECT_EQ(familyName(compositor.family), familyName(c.expected)) << c.name;
        // Only a part is looked for, so the rest of the wording may change; the whole evidence is
        // printed on failure.
        EXPECT_NE(compositor.evidence.find(c.evidencePart), std::string::npos) << c.name << ": " << compositor.evidence;
    }
}

}  // namespace
}  // namespace pb::desktop
