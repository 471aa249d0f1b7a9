# SPDX-License-Identifier: Apache-2.0
# The Wayland clipboard against a real compositor and wl-clipboard: run it inside a headless sway (it says so otherwise).
if(TARGET pb_platform_wayland)
  add_executable(wayland_bench ${CMAKE_CURRENT_LIST_DIR}/WaylandClipboardBench.cpp)
  target_link_libraries(wayland_bench PRIVATE pb_platform_wayland benchmark::benchmark benchmark::benchmark_main)
endif()

# The seat keyboard on sway: run it inside tests/desktop/sway-session.sh, with PB_BUILD_DIR naming the build
# (it starts the tests' key recorder from there).
if(TARGET pb_wayland_test_user)
  add_executable(seat_keyboard_bench ${CMAKE_CURRENT_LIST_DIR}/SeatKeyboardBench.cpp)
  target_link_libraries(seat_keyboard_bench PRIVATE pb_wayland_test_user pb_platform_sway pb_platform_asio
    pb_test_child_process benchmark::benchmark benchmark::benchmark_main)
endif()
