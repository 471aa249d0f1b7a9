// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace pb::testing_support {

// One of the small programs a suite builds beside its tests (PB_TEST_HELPERS names where).
inline std::string helperProgram(const std::string& name) { return std::string(PB_TEST_HELPERS) + "/" + name; }

}  // namespace pb::testing_support
