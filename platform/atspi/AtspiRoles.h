// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atspi/atspi-constants.h>

#include <string_view>

namespace pb::atspi {

// The logic's role name for an AT-SPI role. Text roles need the line states:
// multi-line text is a text area, single-line a text field; password text is
// never a text-entry role. Roles without a counterpart are "AXUnknown".
std::string_view axRoleFor(AtspiRole role, bool multiLine, bool singleLine);

// Whether the role's name depends on the line states.
bool roleNeedsLineStates(AtspiRole role);

}  // namespace pb::atspi
