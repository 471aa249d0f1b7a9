#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/CommandFeed.h"
#include "bridge/LineReader.h"
#include "bridge/PasteBridge.h"
#include "bridge/RunMode.h"
#include "bridge/SelfCheck.h"
#include "bridge/WriteClipboardMode.h"
#include "platform/asio/AsioScheduler.h"
#include "platform/headless/HeadlessPlatform.h"

namespace {

void writeAll(std::string_view line) {
    // A host that stopped reading is not our failure to report.
    while (!line.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

int runBridge() {
    pb::headless::HeadlessAccessibility accessibility;
    pb::headless::HeadlessPasteboard pasteboard;
    pb::headless::HeadlessWorkspace workspace;
    pb::headless::HeadlessEventTaps eventTaps;
    pb::AsioScheduler scheduler;
    pb::Platform platform{accessibility, pasteboard, workspace, eventTaps, scheduler};

    pb::PasteBridge bridge(platform, writeAll, [] { ::_exit(0); });
    // A host that kills its child must not be left with a stage on the clipboard.
    scheduler.onSignals({SIGTERM, SIGINT, SIGHUP}, [&bridge] { bridge.shutdown(); });
    bridge.start();
    std::thread reader([&] {
        auto lines = pb::LineReader::fromFileDescriptor(STDIN_FILENO);
        pb::feedCommands(lines, scheduler, bridge);
    });
    reader.detach();
    scheduler.run();
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    switch (pb::chooseRunMode(arguments)) {
        case pb::RunMode::writeClipboard: {
            pb::headless::HeadlessPasteboard pasteboard;
            auto input = pb::LineReader::fromFileDescriptor(STDIN_FILENO);
            return pb::runWriteClipboard(input, pasteboard);
        }
        case pb::RunMode::selfTest: {
            const auto result = pb::runSelfChecks();
            if (!result.passed) {
                std::fprintf(stderr, "%s\n", result.diagnostic.c_str());
                return 1;
            }
            std::printf("%s\n", pb::selfCheckPassLine.data());
            return 0;
        }
        case pb::RunMode::bridge:
            break;
    }
    return runBridge();
}
