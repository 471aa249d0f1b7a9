// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

namespace pb::kde {

// Ctrl+V as kglobalaccel names keys: Qt::CTRL | Qt::Key_V.
inline constexpr std::int32_t qtControlV = 0x04000000 | 0x56;

// Linux input codes, which KWin's fake input takes.
inline constexpr std::uint32_t evdevLeftControl = 29;
inline constexpr std::uint32_t evdevV = 47;

}  // namespace pb::kde
