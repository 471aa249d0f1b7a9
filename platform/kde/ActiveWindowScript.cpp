// SPDX-License-Identifier: Apache-2.0
#include "platform/kde/ActiveWindowScript.h"

#include <algorithm>
#include <charconv>

namespace pb::kde {

// Builds the script that KWin runs to report its active window, and reads back what that script
// sends. The script passes process id, class and caption as text, and readActivation turns them
// into an ActiveWindow again, so the order of the arguments must stay the same in both. The plugin
// name carries the pid, so bridges running side by side do not unload each other's script, and
// another process can work out the name from the pid alone: 4242 gives
// paste-bridge-active-window-4242.
std::string activeWindowPluginName(ProcessId pid) { return "paste-bridge-active-window-" + std::to_string(pid); }

std::optional<std::string> activeWindowScript(std::string_view busName) {
    // A unique bus name is ':' then digits and dots.
    if (busName.empty() || !std::all_of(busName.begin(), busName.end(), [](char c) {
            return c == ':' || c == '.' || c == '_' || c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                   (c >= 'A' && c <= 'Z');
        }))
        return std::nullopt;
    std::string script;
    script += "var target = \"" + std::string(busName) + "\";\n";
    // No window (the desktop, or nothing yet) reports pid 0.
    script += "function report(client) {\n"
              "  if (client) callDBus(target, \"" + std::string(activeWindowObject) + "\", \"" +
              std::string(activeWindowInterface) + "\", \"" + std::string(activeWindowMethod) +
              "\", String(client.pid), String(client.resourceClass), String(client.caption));\n"
              "  else callDBus(target, \"" + std::string(activeWindowObject) + "\", \"" +
              std::string(activeWindowInterface) + "\", \"" + std::string(activeWindowMethod) +
              "\", \"0\", \"\", \"\");\n"
              "}\n"
              // KWin 6 renamed the client signal and property to window ones; 5.27 has only the old names.
              "var activated = workspace.windowActivated || workspace.clientActivated;\n"
              "activated.connect(report);\n"
              "report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);\n";
    return script;
}

std::optional<ActiveWindow> readActivation(std::string_view pid, std::string_view resourceClass,
                                           std::string_view caption) {
    ActiveWindow window;
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), window.pid);
    // The number must fill the whole text: "4242" is taken, while "", "12a", "undefined" and "-1"
    // give nothing. "0" passes, as the script's report that no window is active.
    if (error != std::errc() || end != pid.data() + pid.size() || window.pid < 0) return std::nullopt;
    window.resourceClass = resourceClass;
    window.caption = caption;
    return window;
}

}  // namespace pb::kde
