// SPDX-License-Identifier: Apache-2.0
// The user's keyboard for the Wayland stories (VirtualUser), typed on from stdin, one
// command a line, each answered "ok" once the compositor has its keys:
//   type TEXT        each character pressed and released
//   chord ctrl+v     modifiers (ctrl, shift, alt, super) held around one key
//   press KEY / release KEY    one key down or up, by keysym name
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/wayland/VirtualUser.h"

int main() {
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
