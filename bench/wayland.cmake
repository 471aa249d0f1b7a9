# SPDX-License-Identifier: Apache-2.0
# The Wayland clipboard against a real compositor and wl-clipboard: run it inside a headless sway (it says so otherwise).
if(TARGET pb_platform_wayland)
  add_executable(wayland_bench ${CMAKE_CURRENT_LIST_DIR}/WaylandClipboardBench.cpp)
  target_link_libraries(wayland_bench PRIVATE pb_platform_wayland benchmark::benchmark benchmark::benchmark_main)
endif()
