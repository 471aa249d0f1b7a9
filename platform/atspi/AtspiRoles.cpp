// SPDX-License-Identifier: Apache-2.0
#include "platform/atspi/AtspiRoles.h"

#include "platform/AccessibilityNames.h"

namespace pb::atspi {

namespace {
constexpr std::string_view unknown = "AXUnknown";
constexpr std::string_view application = "AXApplication";
}  // namespace

bool roleNeedsLineStates(AtspiRole role) { return role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT; }

std::string_view axRoleFor(AtspiRole role, bool multiLine, bool singleLine) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
            return multiLine ? ax::role::textArea : ax::role::textField;
        case ATSPI_ROLE_TEXT:
            // GTK's text view: multi-line unless it says otherwise.
            return singleLine && !multiLine ? ax::role::textField : ax::role::textArea;
        case ATSPI_ROLE_DOCUMENT_WEB:
            return ax::role::webArea;
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_FORM:
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_ARTICLE:
        case ATSPI_ROLE_LANDMARK:
        case ATSPI_ROLE_BLOCK_QUOTE:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_HEADER:
        case ATSPI_ROLE_FOOTER:
            return ax::role::group;
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_CAPTION:
            return ax::role::staticText;
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
            return ax::role::image;
        case ATSPI_ROLE_PUSH_BUTTON:
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return ax::role::button;
        case ATSPI_ROLE_LINK:
            return ax::role::link;
        case ATSPI_ROLE_CHECK_BOX:
            return ax::role::checkBox;
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return ax::role::menuItem;
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
            return ax::role::window;
        case ATSPI_ROLE_APPLICATION:
            return application;
        default:
            // Password text included: it must never look like a text entry.
            return unknown;
    }
}

}  // namespace pb::atspi
