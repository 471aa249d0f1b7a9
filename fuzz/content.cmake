# SPDX-License-Identifier: Apache-2.0
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
pb_fuzz(content_base64_fuzz content/Base64Fuzz.cpp)
target_link_libraries(content_base64_fuzz PRIVATE OpenSSL::Crypto)
pb_fuzz(content_rtf_fuzz content/RtfFuzz.cpp)
pb_fuzz(content_png_preview_fuzz content/PngPreviewFuzz.cpp)
