// SPDX-License-Identifier: Apache-2.0
// The user's keyboard in a headless KWin session, which has no keyboard of its own:
// keys through KWin's fake input on a connection of this process (never the bridge's).
//   kde_user_keys ctrl+v | text:WORDS | key:NAME ...   each argument in order
// Prints one line per argument with its send time (CLOCK_REALTIME ms).
#include <time.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
    auto opened = FakeInput::open();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.failure().c_str());
        return 2;
    }
    FakeInput& input = *opened;
    for (int i = 1; i < argc; ++i) {
        const std::string_view what = argv[i];
        bool ok = true;
        std::printf("%lld %s\n", nowMs(), argv[i]);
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
            std::fprintf(stderr, "unknown: %s\n", argv[i]);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "KWin's fake input connection is lost\n");
            return 1;
        }
    }
    return 0;
}
