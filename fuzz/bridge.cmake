pb_fuzz(fuzz_protocol ${CMAKE_CURRENT_LIST_DIR}/ProtocolFuzz.cpp)
