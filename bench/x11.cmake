# SPDX-License-Identifier: Apache-2.0
# The X11 clipboard against a real display: run it under xvfb-run (it says so otherwise).
if(TARGET pb_platform_x11)
  add_executable(x11_bench ${CMAKE_CURRENT_LIST_DIR}/X11ClipboardBench.cpp)
  target_link_libraries(x11_bench PRIVATE pb_platform_x11 benchmark::benchmark benchmark::benchmark_main)
endif()

# The keyboard tap against a real display: run it under xvfb-run.
if(TARGET pb_platform_x11)
  add_executable(x11_keyboard_bench ${CMAKE_CURRENT_LIST_DIR}/X11KeyboardBench.cpp)
  target_link_libraries(x11_keyboard_bench PRIVATE pb_platform_x11 pb_platform_asio benchmark::benchmark benchmark::benchmark_main)
endif()
