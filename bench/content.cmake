# SPDX-License-Identifier: Apache-2.0
add_executable(png_preview_tool ${CMAKE_CURRENT_SOURCE_DIR}/png_preview_tool.cpp)
target_link_libraries(png_preview_tool PRIVATE pb_content)
add_executable(rich_item_memory ${CMAKE_CURRENT_SOURCE_DIR}/content/RichItemMemory.cpp)
target_link_libraries(rich_item_memory PRIVATE pb_bridge)
