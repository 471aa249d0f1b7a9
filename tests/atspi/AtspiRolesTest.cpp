// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include "platform/AccessibilityNames.h"
#include "platform/atspi/AtspiRoles.h"

namespace pb::atspi {
namespace {

TEST(AtspiRolesTest, TranslatesTheRolesTheLogicReads) {
    const struct {
        AtspiRole role;
        bool multiLine;
        bool singleLine;
        std::string_view expected;
    } rows[] = {
        {ATSPI_ROLE_ENTRY, true, false, ax::role::textArea},    // textarea, contenteditable
        {ATSPI_ROLE_ENTRY, false, true, ax::role::textField},   // input
        {ATSPI_ROLE_ENTRY, false, false, ax::role::textField},
        {ATSPI_ROLE_TEXT, true, false, ax::role::textArea},     // GTK text view
        {ATSPI_ROLE_TEXT, false, true, ax::role::textField},    // GTK entry
        {ATSPI_ROLE_TEXT, false, false, ax::role::textArea},
        {ATSPI_ROLE_PASSWORD_TEXT, false, true, "AXUnknown"},   // never a text entry
        {ATSPI_ROLE_PASSWORD_TEXT, true, false, "AXUnknown"},
        {ATSPI_ROLE_DOCUMENT_WEB, false, false, ax::role::webArea},
        {ATSPI_ROLE_PANEL, false, false, ax::role::group},
        {ATSPI_ROLE_SECTION, false, false, ax::role::group},
        {ATSPI_ROLE_FORM, false, false, ax::role::group},
        {ATSPI_ROLE_FILLER, false, false, ax::role::group},
        {ATSPI_ROLE_STATIC, false, false, ax::role::staticText},
        {ATSPI_ROLE_LABEL, false, false, ax::role::staticText},
        {ATSPI_ROLE_IMAGE, false, false, ax::role::image},
        {ATSPI_ROLE_PUSH_BUTTON, false, false, ax::role::button},
        {ATSPI_ROLE_LINK, false, false, ax::role::link},
        {ATSPI_ROLE_CHECK_BOX, false, false, ax::role::checkBox},
        {ATSPI_ROLE_MENU_ITEM, false, false, ax::role::menuItem},
        {ATSPI_ROLE_FRAME, false, false, ax::role::window},
        {ATSPI_ROLE_TERMINAL, false, false, "AXUnknown"},
        {ATSPI_ROLE_DOCUMENT_FRAME, false, false, "AXUnknown"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.role));
        EXPECT_EQ(axRoleFor(row.role, row.multiLine, row.singleLine), row.expected);
    }
}

TEST(AtspiRolesTest, OnlyTextRolesNeedTheLineStates) {
    EXPECT_TRUE(roleNeedsLineStates(ATSPI_ROLE_ENTRY));
    EXPECT_TRUE(roleNeedsLineStates(ATSPI_ROLE_TEXT));
    EXPECT_FALSE(roleNeedsLineStates(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_FALSE(roleNeedsLineStates(ATSPI_ROLE_PANEL));
}

}  // namespace
}  // namespace pb::atspi
