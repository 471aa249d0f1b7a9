// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <utility>

#include "platform/AccessibilityNames.h"
#include "platform/atspi/AtspiRoles.h"

namespace pb::atspi {
namespace {

// The plain translations (button, window, web area, group) are read end to end from GTK and
// Chromium in GtkFixtureTest and ChromiumTest; these are the decisions a fixture rarely shows.
TEST(AtspiRolesTest, ATextRoleIsAnAreaOrAFieldByItsLineStates) {
    for (AtspiRole role : {ATSPI_ROLE_ENTRY, ATSPI_ROLE_TEXT}) {
        SCOPED_TRACE(static_cast<int>(role));
        EXPECT_EQ(axRoleFor(role, true, false), ax::role::textArea);
        EXPECT_EQ(axRoleFor(role, false, true), ax::role::textField);
    }
    // Without either state: a web entry is most often an input, a GTK text a text view.
    EXPECT_EQ(axRoleFor(ATSPI_ROLE_ENTRY, false, false), ax::role::textField);
    EXPECT_EQ(axRoleFor(ATSPI_ROLE_TEXT, false, false), ax::role::textArea);
}

TEST(AtspiRolesTest, APasswordFieldIsNeverText) {
    for (auto [multiLine, singleLine] : {std::pair{false, true}, {true, false}, {false, false}}) {
        const std::string_view role = axRoleFor(ATSPI_ROLE_PASSWORD_TEXT, multiLine, singleLine);
        EXPECT_NE(role, ax::role::textArea);
        EXPECT_NE(role, ax::role::textField);
    }
}

TEST(AtspiRolesTest, RolesTheLogicNeverReadsAreUnknown) {
    for (AtspiRole role : {ATSPI_ROLE_TERMINAL, ATSPI_ROLE_DOCUMENT_FRAME, ATSPI_ROLE_SCROLL_BAR})
        EXPECT_EQ(axRoleFor(role, false, false), "AXUnknown") << static_cast<int>(role);
}

TEST(AtspiRolesTest, OnlyTextRolesNeedTheLineStates) {
    EXPECT_TRUE(roleNeedsLineStates(ATSPI_ROLE_ENTRY));
    EXPECT_TRUE(roleNeedsLineStates(ATSPI_ROLE_TEXT));
    EXPECT_FALSE(roleNeedsLineStates(ATSPI_ROLE_PASSWORD_TEXT));
    EXPECT_FALSE(roleNeedsLineStates(ATSPI_ROLE_PANEL));
}

}  // namespace
}  // namespace pb::atspi
