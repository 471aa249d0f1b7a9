// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AtspiRoles.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/AccessibilityNames.h"

namespace pb::atspi {

namespace {

// The roles that stand for one role of the logic whatever their states. Any role
// not here is unknown: password text among them, so it never looks like a text entry.
constexpr std::pair<AtspiRole, std::string_view> plainRoles[] = {
    {ATSPI_ROLE_DOCUMENT_WEB, ax::role::webArea},
    {ATSPI_ROLE_PANEL, ax::role::group},
    {ATSPI_ROLE_SECTION, ax::role::group},
    {ATSPI_ROLE_FORM, ax::role::group},
    {ATSPI_ROLE_FILLER, ax::role::group},
    {ATSPI_ROLE_GROUPING, ax::role::group},
    {ATSPI_ROLE_ARTICLE, ax::role::group},
    {ATSPI_ROLE_LANDMARK, ax::role::group},
    {ATSPI_ROLE_BLOCK_QUOTE, ax::role::group},
    {ATSPI_ROLE_PARAGRAPH, ax::role::group},
    {ATSPI_ROLE_HEADER, ax::role::group},
    {ATSPI_ROLE_FOOTER, ax::role::group},
    {ATSPI_ROLE_STATIC, ax::role::staticText},
    {ATSPI_ROLE_LABEL, ax::role::staticText},
    {ATSPI_ROLE_CAPTION, ax::role::staticText},
    {ATSPI_ROLE_IMAGE, ax::role::image},
    {ATSPI_ROLE_ICON, ax::role::image},
    {ATSPI_ROLE_PUSH_BUTTON, ax::role::button},
    {ATSPI_ROLE_TOGGLE_BUTTON, ax::role::button},
    {ATSPI_ROLE_LINK, ax::role::link},
    {ATSPI_ROLE_CHECK_BOX, ax::role::checkBox},
    {ATSPI_ROLE_MENU_ITEM, ax::role::menuItem},
    {ATSPI_ROLE_CHECK_MENU_ITEM, ax::role::menuItem},
    {ATSPI_ROLE_RADIO_MENU_ITEM, ax::role::menuItem},
    {ATSPI_ROLE_TEAROFF_MENU_ITEM, ax::role::menuItem},
    {ATSPI_ROLE_FRAME, ax::role::window},
    {ATSPI_ROLE_WINDOW, ax::role::window},
    {ATSPI_ROLE_DIALOG, ax::role::window},
    {ATSPI_ROLE_APPLICATION, "AXApplication"},
};

}  // namespace

// False means axRoleFor ignores both line flags, so a caller can skip asking for the states and
// pass anything. Password text gives false too, since its name is settled without them.
bool roleNeedsLineStates(AtspiRole role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT; }

// The two text roles are settled first because their defaults differ when neither flag is set: an
// entry becomes a text field, a text role a text area. With both flags set, multiLine wins for
// either role.
std::string_view axRoleFor(AtspiRole role, bool multiLine, bool singleLine) {
    // singleLine plays no part here: an entry is a text field unless it is marked multi-line.
    if (role == ATSPI_ROLE_ENTRY) return multiLine ? ax::role::textArea : ax::role::textField;
    // GTK's text view: multi-line unless it says otherwise.
    if (role == ATSPI_ROLE_TEXT) return singleLine && !multiLine ? ax::role::textField : ax::role::textArea;
    // A linear scan for the first pair with this role, so a toggle button gives the button name. A
    // second pair for the same role would never be reached.
    const auto* plain = std::find_if(std::begin(plainRoles), std::end(plainRoles),
                                     [role](const auto& entry) { return entry.first == role; });
    // The end test must come before the dereference. Password text ends here as "AXUnknown", so
    // adding it to the table would change how it is treated.
    return plain != std::end(plainRoles) ? plain->second : "AXUnknown";
}

}  // namespace pb::atspi
