// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <glib.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/ProcessId.h"

// What we say to kglobalaccel (org.kde.KGlobalAccel on /kglobalaccel) and how its
// answers read. Pure: tested without a bus.
namespace pb::kde {

inline constexpr std::string_view componentName = "paste-bridge";
// kglobalaccel turns '-' into '_' in a component's object path.
inline constexpr std::string_view componentPath = "/component/paste_bridge";

// One action per bridge process, so that what a vanished bridge left behind is told
// from a running one's and removed by whoever finds it.
std::string actionName(ProcessId pid);
// The process an action of ours was made by; 0 for any other name.
ProcessId actionOwner(std::string_view action);

// Each a floating GVariant tuple of the method's arguments.
GVariant* doRegisterArguments(ProcessId pid);
// setShortcut with Ctrl+V, as present (active now) and never loaded from the user's saved keys.
GVariant* setControlVArguments(ProcessId pid);
// setInactive and unRegister take the action id alone.
GVariant* actionIdArguments(ProcessId pid);
GVariant* componentArguments();
GVariant* shortcutsByKeyArguments();

// setShortcut's answer (ai): whether Ctrl+V is ours now.
bool holdsControlV(GVariant* reply);
// getGlobalShortcutsByKey's answer (a(ssssssaiai)): the components other than ours
// that bind Ctrl+V, as "component/action".
std::vector<std::string> otherOwnersOfControlV(GVariant* reply);
// A component's shortcutNames answer (as): our actions whose process is not running,
// as `alive` tells.
std::vector<std::string> abandonedActions(GVariant* reply, bool (*alive)(ProcessId));

}  // namespace pb::kde
