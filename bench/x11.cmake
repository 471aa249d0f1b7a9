# The X11 clipboard against a real display: run it under xvfb-run (it says so otherwise).
if(TARGET pb_platform_x11)
  add_executable(x11_bench ${CMAKE_CURRENT_LIST_DIR}/X11ClipboardBench.cpp)
  target_link_libraries(x11_bench PRIVATE pb_platform_x11 benchmark::benchmark benchmark::benchmark_main)
endif()
