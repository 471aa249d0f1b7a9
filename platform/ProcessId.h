// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace pb {

using ProcessId = std::int32_t;

}  // namespace pb
