// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/Command.h"
#include "protocol/LineReader.h"

namespace pb::testing_support {

// Where PB_PROTOCOL_TRANSCRIPT names a file, the tests append every protocol
// line they exchange with a bridge to it, one record a line, "<kind>\t<line>":
//   out      a line the bridge wrote
//   command  a command the bridge acts on: it decodes, names a known command, and
//            carries what that command needs (a valid bundle, a request id)
//   dropped  a line the decoder refuses, or one naming no command
// Decodable commands the bridge refuses for other reasons (a vanished file, no
// request id) are not recorded. The schema test checks the records against the
// published schema. Several test processes may append at once: one write a record.
inline bool& transcriptPaused() {
    static bool paused = false;
    return paused;
}

// For tests that feed an operation made-up values no real run produces (a
// message outside the catalogue, say): what it writes then is not recorded.
struct TranscriptPause {
    TranscriptPause() { transcriptPaused() = true; }
    ~TranscriptPause() { transcriptPaused() = false; }
    TranscriptPause(const TranscriptPause&) = delete;
    TranscriptPause& operator=(const TranscriptPause&) = delete;
};

inline void recordProtocolLine(std::string_view kind, std::string_view line) {
    static const char* const path = std::getenv("PB_PROTOCOL_TRANSCRIPT");
    if (!path || !*path || transcriptPaused()) return;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string record;
    record.reserve(kind.size() + line.size() + 2);
    record.append(kind).append("\t").append(line).append("\n");
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string_view rest = record;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(fd);
}

// Classifies a line sent to the bridge the way the bridge will treat it; call it
// before the bridge handles the line, while the bundle's files are still there.
inline void recordSentLine(std::string_view sent) {
    if (!std::getenv("PB_PROTOCOL_TRANSCRIPT")) return;
    std::string line(sent);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Over-long lines are refused for their size, which no schema describes.
    if (line.size() > maxLineBytes) return;
    const auto command = decodeCommand(line);
    if (!command) return recordProtocolLine("dropped", line);
    const auto& type = command->type;
    const bool usableBundle = command->bundle && command->bundle->valid();
    if (type == "arm") {
        if (usableBundle) recordProtocolLine("command", line);
    } else if (type == "paste") {
        if (usableBundle && command->requestId) recordProtocolLine("command", line);
    } else if (type == "disarm" || type == "enable" || type == "status" || type == "quit") {
        recordProtocolLine("command", line);
    } else {
        recordProtocolLine("dropped", line);
    }
}

}  // namespace pb::testing_support
