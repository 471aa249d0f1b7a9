// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/Accessibility.h"
#include "platform/ProcessId.h"
#include "platform/Scheduler.h"

namespace pb {

// Searches the front window of `pid` for the one element that is clearly its
// composer and gives it keyboard focus; true when it then reports itself
// focused. Refuses (false, focus untouched) on a tie for the best candidate or
// on a weak best candidate from a search the bounds cut short. Bounded by 6000
// elements, 2.5 s on `clock` and a 0.3 s time-out per request; it blocks on the
// target application: call it off the main thread.
bool focusComposer(Accessibility& accessibility, const Scheduler& clock, ProcessId pid);

}  // namespace pb
