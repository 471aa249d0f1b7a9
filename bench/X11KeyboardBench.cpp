// SPDX-License-Identifier: Apache-2.0
// The keyboard tap on a real display.
//   xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" build/release/bench/x11_keyboard_bench
// GrabbedPressRoundTrip: a Ctrl+V sent through XTest until the focused window has it,
// with the grab answered by the tap's callback on the main thread (pass), against the
// same without a grab; median and 99th percentile over 1000 presses. The difference is
// what the grab costs: from the grabbed press to our AllowEvents and the replay.
// IdleWakeups: context switches of this process over 10 s with the tap armed (grab
// held) or watching (a paste running), against no tap.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <xcb/xtest.h>

#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/asio/AsioScheduler.h"
#include "platform/x11/KeyboardMap.h"
#include "platform/x11/X11EventTaps.h"
#include "platform/x11/X11Tap.h"
#include "platform/x11/XConnection.h"
#include "tests/support/MainThread.h"

namespace {

using namespace pb;
using namespace pb::x11;
using Micro = std::chrono::duration<double, std::micro>;

using testing_support::MainThread;

// A tap as the logic keeps it: created, attached, enabled, asked for what it must see.
struct Tap {
    Tap(MainThread& main, X11EventTaps& taps, bool shortcut, bool presses) : main(main) {
        const std::uint64_t keys = (1u << event_type::keyDown) | (1u << event_type::keyUp);
        main.run([&] {
            tap = taps.createTap(keys, [](std::uint32_t, const InputEvent&) { return true; });
            if (!tap) return;
            source = tap->addToMainLoop();
            tap->enable(true);
            tap->setInterest(shortcut, presses);
        });
        if (auto* x11 = dynamic_cast<X11Tap*>(tap.get()))
            while (!x11->settled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Tap() {
        main.run([&] {
            source.reset();
            tap.reset();
        });
    }
    MainThread& main;
    std::unique_ptr<EventTap> tap;
    std::unique_ptr<EventTapSource> source;
};

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1) + 0.5);
    return samples[index];
}

// Microseconds from sending Ctrl+V until the focused window has the V press, per press.
std::vector<double> pressRoundTrips(int presses) {
    auto sender = XConnection::open();
    auto receiver = XConnection::open();
    if (!sender || !receiver) return {};
    auto map = KeyboardMap::read(sender->get());
    if (!map || map->vKeys.empty() || map->modifierKeys[2].empty()) return {};
    const xcb_keycode_t v = map->vKeys.front(), control = map->modifierKeys[2].front();
    xcb_connection_t* r = receiver->get();
    const xcb_window_t window = xcb_generate_id(r);
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
    xcb_create_window(r, XCB_COPY_FROM_PARENT, window, receiver->root(), 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(r, window);
    receiver->sync();
    xcb_set_input_focus(r, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    receiver->sync();

    std::vector<double> samples;
    for (int i = 0; i < presses; ++i) {
        const auto start = std::chrono::steady_clock::now();
        for (auto [type, key] : {std::pair{XCB_KEY_PRESS, control}, {XCB_KEY_PRESS, v}, {XCB_KEY_RELEASE, v},
                                 {XCB_KEY_RELEASE, control}})
            xcb_test_fake_input(sender->get(), type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(sender->get());
        for (;;) {
            auto event = receiver->waitForEvent(start + std::chrono::seconds(2));
            if (!event) return {};
            const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
            if (eventType(*event) == XCB_KEY_PRESS && key->detail == v) break;
        }
        samples.push_back(Micro(std::chrono::steady_clock::now() - start).count());
        sender->sync();
    }
    xcb_destroy_window(r, window);
    xcb_flush(r);
    return samples;
}

void GrabbedPressRoundTrip(benchmark::State& state) {
    if (!XConnection::open()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    MainThread main;
    X11EventTaps taps({}, main.scheduler);
    const bool grabbed = state.range(0) != 0;
    Tap tap(main, taps, grabbed, false);
    std::vector<double> samples;
    for (auto _ : state) samples = pressRoundTrips(1000);
    if (samples.empty()) {
        state.SkipWithError("the presses did not arrive");
        return;
    }
    state.counters["median_us"] = percentile(samples, 0.5);
    state.counters["p99_us"] = percentile(samples, 0.99);
    state.SetLabel(grabbed ? "grab held, answered by the main thread" : "no grab");
}
BENCHMARK(GrabbedPressRoundTrip)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// Voluntary and involuntary context switches of every thread of this process.
long contextSwitches() {
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    closedir(tasks);
    return total;
}

void IdleWakeups(benchmark::State& state) {
    if (!XConnection::open()) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    MainThread main;
    X11EventTaps taps({}, main.scheduler);
    std::optional<Tap> tap;
    if (state.range(0) > 0) tap.emplace(main, taps, true, state.range(0) > 1);
    long wakeups = 0;
    for (auto _ : state) {
        const long before = contextSwitches();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        // This thread's own sleep is one switch, and reading /proc is none.
        wakeups = contextSwitches() - before - 1;
    }
    state.counters["wakeups_in_10s"] = static_cast<double>(wakeups);
    state.SetLabel(state.range(0) == 0 ? "no tap" : state.range(0) == 1 ? "armed: grab held" : "pasting: grab and watch");
}
BENCHMARK(IdleWakeups)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
