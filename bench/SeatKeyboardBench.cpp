// SPDX-License-Identifier: Apache-2.0
// The seat keyboard on sway: what the input method grab adds to an ordinary key.
//   tests/desktop/sway-session.sh build/release/bench/seat_keyboard_bench
// KeyThroughGrab: a key typed on the user's (virtual) keyboard until a native window has
// it, stamped by that window; without our grab, and with it held and every key passed on
// through our virtual keyboard. Median and 99th percentile over 500 keys; the difference
// is the grab's cost: the compositor's hand-over to us, our thread, and our keyboard.
#include <benchmark/benchmark.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sway/SwayIpc.h"
#include "platform/sway/SwayTree.h"
#include "platform/wayland/InputMethodEventTaps.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/MainThread.h"
#include "tests/wayland/VirtualUser.h"

namespace {

using namespace pb;
using Micro = std::chrono::microseconds;

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5)];
}

std::string recorderProgram() {
    const char* build = std::getenv("PB_BUILD_DIR");
    return std::string(build ? build : "build/release") + "/tests/wayland/wayland_key_recorder";
}

bool recorderFocused(const sway::SwayIpc& ipc) {
    for (int i = 0; i < 200; ++i) {
        if (auto tree = ipc.ask(sway::SwayIpc::Request::getTree))
            if (auto window = sway::focusedWindow(*tree); window && window->applicationClass == "pb-key-recorder")
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Microseconds from the user's key to the window's press of it, per key.
std::vector<double> keyTrips(wayland::test::VirtualUser& user, testing_support::ChildProcess& recorder, int keys) {
    std::vector<double> samples;
    for (int i = 0; i < keys; ++i) {
        const auto sent = std::chrono::duration_cast<Micro>(std::chrono::steady_clock::now().time_since_epoch());
        if (!user.chord({}, "x")) return {};
        for (;;) {
            const auto line = recorder.readLine(std::chrono::seconds(10));
            if (!line) return {};
            std::istringstream words(*line);
            std::string kind, keysym, flags;
            long long at = 0;
            words >> kind >> keysym >> flags >> at;
            if (kind == "press" && std::stoul(keysym, nullptr, 16) == XKB_KEY_x) {
                samples.push_back(static_cast<double>(at - sent.count()));
                break;
            }
        }
    }
    return samples;
}

void KeyThroughGrab(benchmark::State& state) {
    auto ipc = sway::SwayIpc::fromEnvironment();
    std::string why;
    auto user = ipc ? wayland::test::VirtualUser::connect(why) : nullptr;
    if (!user) {
        state.SkipWithError("no sway session: run under tests/desktop/sway-session.sh");
        return;
    }
    testing_support::MainThread main;
    auto seat = wayland::SeatKeyboard::open({}, main.scheduler);
    if (!seat) {
        state.SkipWithError(seat.failure().c_str());
        return;
    }
    wayland::InputMethodEventTaps taps(seat.take(), [] { return std::optional<ProcessId>(); });
    // Our native window, its key lines read from its standard output.
    auto recorder = testing_support::ChildProcess::start({recorderProgram(), "/dev/stdout"}, {.output = true});
    const auto ready = recorder ? recorder->readLine(std::chrono::seconds(10)) : std::nullopt;
    if (!ready || ready->rfind("ready", 0) != 0) {
        state.SkipWithError("the key recorder did not start (PB_BUILD_DIR names the build)");
        return;
    }
    if (!recorderFocused(*ipc)) {
        state.SkipWithError("the key recorder's window did not get the focus");
        return;
    }
    const bool grabbed = state.range(0) != 0;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
    main.run([&] {
        const std::uint64_t keys = (1u << event_type::keyDown) | (1u << event_type::keyUp);
        tap = taps.createTap(keys, [](std::uint32_t, const InputEvent&) { return true; });
        source = tap->addToMainLoop();
        tap->enable(true);
        tap->setInterest(grabbed, false);
    });
    while (!taps.seat().settled() || taps.seat().holdsGrab() != grabbed)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<double> samples;
    for (auto _ : state) samples = keyTrips(*user, *recorder, 500);
    main.run([&] {
        source.reset();
        tap.reset();
    });
    if (samples.empty()) {
        state.SkipWithError("the keys did not arrive");
        return;
    }
    state.counters["median_us"] = percentile(samples, 0.5);
    state.counters["p99_us"] = percentile(samples, 0.99);
    state.SetLabel(grabbed ? "grab held: every key passed on through our keyboard" : "no grab");
}
BENCHMARK(KeyThroughGrab)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
