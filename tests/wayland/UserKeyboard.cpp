// SPDX-License-Identifier: Apache-2.0
// The user's keyboard for the Wayland stories (VirtualUser), typed on from stdin, one
// command a line, each answered "ok" once the compositor has its keys:
//   type TEXT        each character pressed and released
//   chord ctrl+v     modifiers (ctrl, shift, alt, super) held around one key
//   press KEY / release KEY    one key down or up, by keysym name
// With --input-method it is instead the user's own input method (as fcitx5 or IBus would be):
// it takes the seat's one input method, prints "ready", and holds it until stdin ends.
#include <wayland-client.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "input-method-unstable-v2-client-protocol.h"
#include "tests/wayland/VirtualUser.h"

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwp_input_method_manager_v2* manager = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    if (std::strcmp(interface, zwp_input_method_manager_v2_interface.name) == 0)
        globals->manager = static_cast<zwp_input_method_manager_v2*>(
            wl_registry_bind(registry, name, &zwp_input_method_manager_v2_interface, 1));
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}

int holdInputMethod() {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 1;
    Globals globals;
    static const wl_registry_listener listener{&global, &globalRemove};
    wl_registry_add_listener(wl_display_get_registry(display), &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.manager) return 1;
    // Events on it go unheard: a listener-less proxy drops them.
    zwp_input_method_manager_v2_get_input_method(globals.manager, globals.seat);
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    wl_display_disconnect(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--input-method") return holdInputMethod();
    std::string why;
    auto user = pb::wayland::test::VirtualUser::connect(why);
    if (!user) {
        std::cerr << "user-keyboard: " << why << "\n";
        return 1;
    }
    std::cout << "ready" << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string verb, rest;
        words >> verb;
        std::getline(words >> std::ws, rest);
        bool done = false;
        if (verb == "type") {
            done = user->type(rest);
        } else if (verb == "chord") {
            std::vector<std::string> parts;
            std::stringstream split(rest);
            for (std::string part; std::getline(split, part, '+');) parts.push_back(part);
            if (!parts.empty()) {
                const std::string key = parts.back();
                parts.pop_back();
                done = user->chord(parts, key);
            }
        } else if (verb == "press" || verb == "release") {
            done = user->press(rest, verb == "press");
        }
        std::cout << (done ? "ok" : "unknown") << std::endl;
    }
    return 0;
}
