// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ProcessId.h"

namespace pb::sway {

// The window sway says has focus, from its layout tree (the GET_TREE reply).
struct FocusedWindow {
    ProcessId pid = 0;
    // A native window's app_id, or an XWayland window's WM_CLASS class.
    std::string applicationClass;
    std::string title;
};

// Nothing when the tree does not parse, or the focus is on no window (an empty workspace).
std::optional<FocusedWindow> focusedWindow(std::string_view treeJson);

}  // namespace pb::sway
