# SPDX-License-Identifier: Apache-2.0
add_executable(destination_bench DestinationBench.cpp)
target_link_libraries(destination_bench PRIVATE pb_bridge pb_platform_sim benchmark::benchmark benchmark::benchmark_main)
