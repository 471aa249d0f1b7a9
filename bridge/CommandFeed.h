// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "bridge/PasteBridge.h"
#include "protocol/LineReader.h"

namespace pb {

// The input reader: hands each line, in order, to the bridge on the main
// thread, and asks for shutdown at end of input. Blocks; run it on a thread of its own.
void feedCommands(LineReader& reader, Scheduler& scheduler, PasteBridge& bridge);

}  // namespace pb
