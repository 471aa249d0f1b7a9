// SPDX-License-Identifier: Apache-2.0
// Writing a large rich item to CLIPBOARD and having another client read it.
//   xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" build/rel/bench/x11_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PasteboardItem.h"
#include "platform/x11/X11Desktop.h"

namespace {

// This process's peak resident set size in MiB (the item itself is about 50).
double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// About what 20 screenshots come to once base64-encoded into the HTML.
pb::PasteboardItem screenshotsItem(std::size_t htmlBytes) {
    std::string html = "<html><body>";
    html.reserve(htmlBytes + 64);
    while (html.size() < htmlBytes) html += "<p><img alt=\"Screenshot\" src=\"data:image/png;base64,iVBORw0KGgo=\"></p>";
    html += "</body></html>";
    pb::PasteboardItem item;
    item.setData(pb::pasteboard_type::html, pb::Bytes(std::move(html)));
    item.setString(pb::pasteboard_type::plainText, "notes");
    item.setString(pb::markerType, "bundle");
    return item;
}

std::size_t readWithXclip(const char* target) {
    const std::string command = std::string("xclip -selection clipboard -o -t ") + target;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::size_t total = 0;
    char buffer[1 << 16];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) total += n;
    pclose(pipe);
    return total;
}

void WriteLargeItemUntilXclipReadIt(benchmark::State& state) {
    auto desktop = pb::x11::X11Desktop::connect();
    if (!desktop) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const auto item = screenshotsItem(static_cast<std::size_t>(state.range(0)) << 20);
    const auto htmlBytes = item.data(pb::pasteboard_type::html)->size();
    for (auto _ : state) {
        if (!desktop->pasteboard().clearAndWrite({item}, pb::ClipboardHistory::record)) state.SkipWithError("write refused");
        if (readWithXclip("text/html") != htmlBytes) state.SkipWithError("xclip read less than was written");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * htmlBytes));
    state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(WriteLargeItemUntilXclipReadIt)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void WriteLargeItem(benchmark::State& state) {
    auto desktop = pb::x11::X11Desktop::connect();
    if (!desktop) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const auto item = screenshotsItem(static_cast<std::size_t>(state.range(0)) << 20);
    for (auto _ : state)
        if (!desktop->pasteboard().clearAndWrite({item}, pb::ClipboardHistory::record)) state.SkipWithError("write refused");
}
BENCHMARK(WriteLargeItem)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadLargeItemBack(benchmark::State& state) {
    auto desktop = pb::x11::X11Desktop::connect();
    if (!desktop) {
        state.SkipWithError("no X display: run under xvfb-run");
        return;
    }
    const auto item = screenshotsItem(static_cast<std::size_t>(state.range(0)) << 20);
    desktop->pasteboard().clearAndWrite({item}, pb::ClipboardHistory::record);
    for (auto _ : state) benchmark::DoNotOptimize(desktop->pasteboard().items());
    state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(ReadLargeItemBack)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
