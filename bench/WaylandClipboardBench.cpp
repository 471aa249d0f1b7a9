// SPDX-License-Identifier: Apache-2.0
// A multi-type item on the Wayland selection read by another client (wl-paste),
// and an image another client (wl-copy) serves read by us. Inside a headless sway:
//   tests/desktop/sway-session.sh build/release/bench/wayland_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/PasteboardItem.h"
#include "platform/wayland/DataControlPasteboard.h"

extern char** environ;

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::string image(std::size_t size) {
    std::string bytes("\x89PNG\r\n\x1a\n", 8);
    bytes.reserve(size);
    std::uint32_t state = 12345;
    while (bytes.size() < size) {
        state = state * 1103515245u + 12345u;
        bytes.push_back(static_cast<char>(state >> 16));
    }
    return bytes;
}

// A stage as the paste writes it: the screenshot, and the notes as text and HTML, hidden from history.
pb::PasteboardItem stageItem(std::size_t imageBytes) {
    pb::PasteboardItem item;
    item.setData(pb::pasteboard_type::png, pb::Bytes(image(imageBytes)));
    item.setString(pb::pasteboard_type::html, "<p>notes on the screenshot</p>");
    item.setString(pb::pasteboard_type::plainText, "notes on the screenshot");
    item.setString(pb::markerType, "bundle");
    return item;
}

std::size_t readWithWlPaste(const char* type) {
    const std::string command = std::string("wl-paste --no-newline --type ") + type;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return 0;
    std::size_t total = 0;
    char buffer[1 << 16];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) total += n;
    pclose(pipe);
    return total;
}

std::unique_ptr<pb::wayland::DataControlPasteboard> open(benchmark::State& state) {
    if (!std::getenv("WAYLAND_DISPLAY")) {
        state.SkipWithError("no Wayland compositor: run inside a headless sway (see the top of this file)");
        return nullptr;
    }
    auto board = pb::wayland::openDataControlPasteboard();
    if (!board) {
        state.SkipWithError(board.failure().c_str());
        return nullptr;
    }
    return board.take();
}

void WriteStageUntilWlPasteReadTheImage(benchmark::State& state) {
    auto board = open(state);
    if (!board) return;
    const auto item = stageItem(static_cast<std::size_t>(state.range(0)) << 20);
    const auto imageBytes = item.data(pb::pasteboard_type::png)->size();
    for (auto _ : state) {
        if (!board->clearAndWrite({item}, pb::ClipboardHistory::skip)) state.SkipWithError("write refused");
        if (readWithWlPaste("image/png") != imageBytes) state.SkipWithError("wl-paste read less than was written");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageBytes));
    state.counters["peak_rss_MiB"] = peakMiB();
}
BENCHMARK(WriteStageUntilWlPasteReadTheImage)->Arg(8)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void ReadTheImageWlCopyServes(benchmark::State& state) {
    auto board = open(state);
    if (!board) return;
    const std::string png = image(static_cast<std::size_t>(state.range(0)) << 20);
    char path[] = "/tmp/pb-wayland-bench-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0 || write(file, png.data(), png.size()) != static_cast<ssize_t>(png.size())) {
        state.SkipWithError("cannot write the image to a file");
        return;
    }
    close(file);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, path, O_RDONLY, 0);
    char* argv[] = {const_cast<char*>("wl-copy"), const_cast<char*>("--foreground"), const_cast<char*>("--type"),
                    const_cast<char*>("image/png"), nullptr};
    pid_t copier = -1;
    const auto before = board->changeCount();
    const bool started = posix_spawnp(&copier, "wl-copy", &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; started && i < 1000 && board->changeCount() == before; ++i) usleep(10'000);
    unlink(path);
    if (!started || board->changeCount() == before) {
        state.SkipWithError("wl-copy did not take the selection");
    } else {
        for (auto _ : state) {
            const auto read = board->data(pb::pasteboard_type::png);
            if (!read || read->size() != png.size()) state.SkipWithError("read less than wl-copy serves");
        }
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
        state.counters["peak_rss_MiB"] = peakMiB();
    }
    if (copier > 0) {
        kill(copier, SIGTERM);
        waitpid(copier, nullptr, 0);
    }
}
BENCHMARK(ReadTheImageWlCopyServes)->Arg(8)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
