# SPDX-License-Identifier: Apache-2.0
# Destination look-ups over AT-SPI against the GTK fixture and Chromium: run it
# with tests/atspi/run.sh BUILD_DIR --bench (it needs the test desktop).
if(TARGET pb_platform_atspi AND PB_TESTS)
  add_executable(atspi_bench ${CMAKE_CURRENT_LIST_DIR}/AtspiLookupBench.cpp
    ${PROJECT_SOURCE_DIR}/tests/atspi/ChromiumSession.cpp)
  target_link_libraries(atspi_bench PRIVATE pb_platform_atspi pb_platform_x11 pb_bridge pb_test_child_process)
  target_compile_definitions(atspi_bench PRIVATE
    PB_GTK_FIXTURE="${PROJECT_SOURCE_DIR}/tests/atspi/gtk_fixture.py"
    PB_DESKTOP_FIXTURE="${PROJECT_SOURCE_DIR}/tests/desktop/fixture")
endif()
