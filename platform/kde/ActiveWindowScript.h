// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ProcessId.h"

namespace pb::kde {

// The window KWin has active, as its script reports it.
struct ActiveWindow {
    ProcessId pid = 0;
    std::string resourceClass;  // a native window's app id, an X11 window's WM_CLASS class
    std::string caption;
    friend bool operator==(const ActiveWindow&, const ActiveWindow&) = default;
};

// Where the script calls us back: our connection's unique name, this object and method.
inline constexpr std::string_view activeWindowObject = "/org/pastebridge/ActiveWindow";
inline constexpr std::string_view activeWindowInterface = "org.pastebridge.ActiveWindow";
inline constexpr std::string_view activeWindowMethod = "Activated";

// The script's plugin name, one per bridge process (a vanished bridge's is unloaded by its guard).
std::string activeWindowPluginName(ProcessId pid);

// A KWin 5.27 script that reports the active window now and on every change, calling
// `busName` back with (pid, class, caption) as strings. Nothing when the name could
// not be put into a script literally (it never can hold a quote, but we do not rely on it).
std::optional<std::string> activeWindowScript(std::string_view busName);

// The method's arguments, as the script sends them; nothing when they do not read as one.
std::optional<ActiveWindow> readActivation(std::string_view pid, std::string_view resourceClass,
                                           std::string_view caption);

}  // namespace pb::kde
