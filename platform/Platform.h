// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Accessibility.h"
#include "platform/EventTaps.h"
#include "platform/Pasteboard.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"

namespace pb {

// The services the logic runs on. The entry point picks a backend and hands
// its services over here; the logic never knows which backend it has.
struct Platform {
    Accessibility& accessibility;
    Pasteboard& pasteboard;
    Workspace& workspace;
    EventTaps& eventTaps;
    Scheduler& scheduler;
};

}  // namespace pb
