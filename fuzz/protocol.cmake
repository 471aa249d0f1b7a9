# SPDX-License-Identifier: Apache-2.0
pb_fuzz(protocol_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProtocolFuzz.cpp)
