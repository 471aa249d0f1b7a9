// SPDX-License-Identifier: Apache-2.0
// The user's keyboard in a headless KWin session, which has no keyboard of its own:
// keys through KWin's fake input on a connection of this process (never the bridge's).
//   kde_user_keys ctrl+v | text:WORDS | pause:MS ...   each argument in order
//   kde_user_keys                                       the same, a line of tab-separated arguments at a time from stdin
// Prints one line per argument with its send time (CLOCK_REALTIME ms), then "done" after each stdin line.
// A keyboard that stays: KWin adds a device for each fake-input client, and the seat's capabilities
// change when one comes or goes, which makes Chromium make its wl_keyboard anew (a key then held
// reaches it as a release only). One process for a whole run is a keyboard plugged in once.
#include <time.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kde/FakeInput.h"
#include "platform/kde/KdeKeys.h"

namespace {

using pb::kde::FakeInput;

long long nowMs() {
    timespec t;
    ::clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Linux input codes of the keys the stories type.
std::optional<std::uint32_t> codeOf(char c) {
    static const std::string_view rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const std::uint32_t firsts[] = {16, 30, 44};
    for (int row = 0; row < 3; ++row)
        if (auto at = rows[row].find(c); at != std::string_view::npos) return firsts[row] + static_cast<std::uint32_t>(at);
    if (c == ' ') return 57;
    if (c >= '1' && c <= '9') return 2 + static_cast<std::uint32_t>(c - '1');
    if (c == '0') return 11;
    return std::nullopt;
}

void pause(int ms) {
    timespec t{0, ms * 1000000L};
    ::nanosleep(&t, nullptr);
}

// A press and release as a hand makes them: a key held a few milliseconds.
bool tap(FakeInput& input, std::vector<std::uint32_t> chord) {
    std::vector<FakeInput::KeyChange> down, up;
    for (auto code : chord) down.push_back({code, true});
    for (auto it = chord.rbegin(); it != chord.rend(); ++it) up.push_back({*it, false});
    if (!input.send(down)) return false;
    pause(20);
    return input.send(up);
}

int typeAll(FakeInput& input, const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        const std::string_view what = argument;
        bool ok = true;
        std::printf("%lld %s\n", nowMs(), argument.c_str());
        std::fflush(stdout);
        if (what == "ctrl+v") {
            ok = tap(input, {pb::kde::evdevLeftControl, pb::kde::evdevV});
        } else if (what.starts_with("text:")) {
            for (char c : what.substr(5)) {
                auto code = codeOf(c);
                if (!code) {
                    std::fprintf(stderr, "no key for '%c'\n", c);
                    return 2;
                }
                ok = ok && tap(input, {*code});
            }
        } else if (what.starts_with("pause:")) {
            pause(std::stoi(std::string(what.substr(6))));
        } else {
            std::fprintf(stderr, "unknown: %s\n", argument.c_str());
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "KWin's fake input connection is lost\n");
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto opened = FakeInput::open();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.failure().c_str());
        return 2;
    }
    FakeInput& input = *opened;
    if (argc > 1) return typeAll(input, std::vector<std::string>(argv + 1, argv + argc));
    std::string line;
    while (std::getline(std::cin, line)) {
        // Arguments separated by tabs: a text may hold spaces.
        std::istringstream fields(line);
        std::vector<std::string> these;
        for (std::string field; std::getline(fields, field, '\t');)
            if (!field.empty()) these.push_back(field);
        if (const int status = typeAll(input, these); status != 0) return status;
        std::printf("done\n");
        std::fflush(stdout);
    }
    return 0;
}
