pb_fuzz(protocol_fuzz ${CMAKE_CURRENT_LIST_DIR}/ProtocolFuzz.cpp)
