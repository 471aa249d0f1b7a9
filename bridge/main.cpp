// SPDX-License-Identifier: Apache-2.0
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/CommandFeed.h"
#include "bridge/PasteBridge.h"
#include "bridge/RunMode.h"
#include "bridge/SelfCheck.h"
#include "bridge/WriteClipboardMode.h"
#include "platform/asio/AsioScheduler.h"
#include "platform/Log.h"
#include "platform/TerminalWrites.h"
#include "platform/desktop/Desktop.h"
#include "protocol/LineReader.h"
#include "protocol/ProtocolVersion.h"

namespace {

using pb::desktop::Desktop;

void writeAll(std::string_view line) {
    // Whole lines or nothing more: a host that stopped reading is not our
    // failure to report, but a half line would corrupt the next one.
    const pb::TerminalWritesGoThrough toTerminal;
    while (!line.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd out{STDOUT_FILENO, POLLOUT, 0};
            ::poll(&out, 1, -1);
            continue;
        }
        if (written <= 0) return;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
}

[[noreturn]] void runBridge(Desktop& desktop) {
    pb::AsioScheduler scheduler;
    pb::PasteBridge bridge(desktop.platform(scheduler), writeAll, [&desktop] {
        desktop.keepClipboardAfterExit();
        ::_exit(0);
    });
    // A host that kills its child must not be left with a stage on the clipboard.
    scheduler.onSignals({SIGTERM, SIGINT, SIGHUP}, [&bridge] { bridge.shutdown(); });
    // Nor may a stopped bridge (Ctrl+Z on a host started from a terminal) hold the user's keyboard.
    scheduler.onStopSignals([&bridge] { bridge.suspend(); }, [&bridge] { bridge.resume(); });
    bridge.start();
    std::thread reader([&] {
        auto lines = pb::LineReader::fromFileDescriptor(STDIN_FILENO);
        pb::feedCommands(lines, scheduler, bridge);
    });
    reader.detach();
    scheduler.run();
    desktop.keepClipboardAfterExit();
    ::_exit(0);
}

constexpr const char* usage =
    "Usage: paste-bridge                     bridge mode: JSON commands on stdin, events on stdout\n"
    "       paste-bridge --write-clipboard   put the bundle line read from stdin on the clipboard\n"
    "       paste-bridge --self-test         check the decision rules, print one PASS line\n"
    "       paste-bridge --help | --version\n"
    "\n"
    "Started by a screenshot-annotation application (the host), one JSON object per line.\n"
    "Any other argument is ignored. PASTE_BRIDGE_LOG=debug|info|warn logs to stderr\n"
    "(or PASTE_BRIDGE_LOG_FILE). See paste-bridge(1) and /usr/share/doc/paste-bridge/.\n";

int runSelfCheck() {
    const auto result = pb::runSelfChecks();
    if (!result.passed) {
        std::fprintf(stderr, "%s\n", result.diagnostic.c_str());
        return 1;
    }
    std::printf("%s\n", pb::selfCheckPassLine.data());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A vanished host or display must not kill us through a write.
    std::signal(SIGPIPE, SIG_IGN);
    // Now, so that a misspelt level is reported in every mode, logged to or not.
    pb::log::configureFromEnvironment();
    std::vector<std::string_view> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    if (auto served = Desktop::serveKeptClipboardIfAsked(arguments)) return *served;
    switch (pb::chooseRunMode(arguments)) {
        case pb::RunMode::selfTest:
            return runSelfCheck();
        case pb::RunMode::help:
            std::fputs(usage, stdout);
            return 0;
        case pb::RunMode::version:
            std::printf("paste-bridge %s (protocol %.*s)\n", PB_VERSION, static_cast<int>(pb::protocolVersion.size()),
                        pb::protocolVersion.data());
            return 0;
        case pb::RunMode::writeClipboard: {
            const auto desktop = Desktop::choose(Desktop::Needs::clipboardOnly);
            // One line only: an over-long one fails at once, without reading it to its end.
            auto input = pb::LineReader::fromFileDescriptor(STDIN_FILENO, /*skipOverlong=*/false);
            std::string why;
            // Without a display the write is what fails; the display is the cause to name.
            const std::string refused = desktop->backend() == "headless"
                                            ? "there is no clipboard to write to (" + desktop->reason() + ")"
                                            : "the clipboard refused the item";
            int status = pb::runWriteClipboard(input, desktop->pasteboard(), &why, refused);
            if (status == 0 && !desktop->keepClipboardAfterExit()) {
                status = 1;
                why = "the clipboard could not be handed on before exiting";
            }
            if (status != 0) std::fprintf(stderr, "paste-bridge: --write-clipboard failed: %s\n", why.c_str());
            return status;
        }
        case pb::RunMode::bridge:
            break;
    }
    runBridge(*Desktop::choose());
}
