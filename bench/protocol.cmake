# SPDX-License-Identifier: Apache-2.0
add_executable(bench_protocol ${CMAKE_CURRENT_LIST_DIR}/ProtocolBench.cpp)
target_link_libraries(bench_protocol PRIVATE pb_protocol benchmark::benchmark)
