// SPDX-License-Identifier: Apache-2.0
#include "platform/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/TerminalWrites.h"

namespace pb::log {

namespace {

// Filters diagnostic lines by level, formats them and writes them to stderr or a file. A call to
// debug, info or warn asks enabled() first, and only a level that passes reaches write(), which
// builds the line in stack buffers and sends it out under the mutex. The first check reads the
// environment through configureFromEnvironment(), unless that was called before. The level is an
// atomic, so a silent call takes no lock once it is set, while the output descriptor is touched
// under the mutex only.
constexpr int unread = -1;

// The lowest level written, or `off`; `unread` until the environment is read.
std::atomic<int> threshold{unread};

std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}
int output = STDERR_FILENO;  // guarded by outputMutex()

// Nothing for a name that is no level.
std::optional<Level> levelNamed(std::string_view value) {
    if (value == "debug") return Level::debug;
    if (value == "info") return Level::info;
    if (value == "warn") return Level::warn;
    if (value == "off" || value.empty()) return Level::off;
    return std::nullopt;
}

const char* nameOf(Level level) {
    switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::off: break;
    }
    return "off";
}

void writeWhole(int fd, const char* data, std::size_t size) {
    const TerminalWritesGoThrough toTerminal;
    // A write may take part of the line: if 100 of 150 bytes go out, the next pass sends the other
    // 50. An interrupted call is tried again; any other failure drops the rest silently, as a log
    // has nowhere to report it.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write(Level level, const char* format, std::va_list arguments) {
    char message[1024];
    // A longer message is cut to 1023 characters, which leaves room in `line` for the prefix and
    // the newline.
    std::vsnprintf(message, sizeof message, format, arguments);

    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char line[1200];
    const int length = std::snprintf(line, sizeof line, "paste-bridge[%d] %02d:%02d:%02d.%03d %s: %s\n",
                                     static_cast<int>(::getpid()), utc.tm_hour, utc.tm_min, utc.tm_sec,
                                     static_cast<int>(millis), nameOf(level), message);
    if (length <= 0) return;
    // snprintf returns the length it wanted, not what it stored: 1300 would become 1199 here, so
    // neither the index below nor the write runs past the buffer.
    std::size_t size = std::min(static_cast<std::size_t>(length), sizeof line - 1);
    line[size - 1] = '\n';  // a message cut short still ends its line
    std::lock_guard lock(outputMutex());
    writeWhole(output, line, size);
}

}  // namespace

void configureFromEnvironment() {
    const char* setting = std::getenv("PASTE_BRIDGE_LOG");
    const auto named = levelNamed(setting ? setting : "");
    const Level level = named.value_or(Level::off);
    const char* file = std::getenv("PASTE_BRIDGE_LOG_FILE");
    // Held to the end of the function, so the notices below call writeWhole directly: write()
    // would lock the same mutex again and deadlock.
    std::lock_guard lock(outputMutex());
    if (!named) {
        // The one thing said with the log off: otherwise a typo looks like a quiet bridge.
        const std::string line = "paste-bridge: PASTE_BRIDGE_LOG=" + std::string(setting).substr(0, 40) +
                                 " is not a level (debug, info, warn or off); it is ignored and the log stays off\n";
        writeWhole(STDERR_FILENO, line.data(), line.size());
    }
    // A repeated call closes the file of the previous one, but never stderr. Under the lock no
    // other thread can be writing to that descriptor.
    if (output != STDERR_FILENO) ::close(output);
    output = STDERR_FILENO;
    if (level != Level::off && file && *file) {
        // Readable by the user alone, whatever the umask: it names applications, bundles and times.
        // A file that already exists keeps its mode.
        const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            output = fd;
        } else {
            // Said once, where the user looks when the file stays empty.
            const std::string line = "paste-bridge: cannot open log file " + std::string(file) + ": " +
                                     std::strerror(errno) + "; logging to stderr\n";
            writeWhole(STDERR_FILENO, line.data(), line.size());
        }
    }
    // Stored last, so a line that the new level lets through finds `output` already chosen.
    threshold.store(static_cast<int>(level), std::memory_order_release);
}

bool enabled(Level level) {
    int current = threshold.load(std::memory_order_acquire);
    if (current == unread) {
        // Threads that log first at the same moment wait here for one reading of the environment.
        // The second look at the threshold keeps a configuration made in the meantime.
        static std::once_flag once;
        std::call_once(once, [] {
            if (threshold.load(std::memory_order_acquire) == unread) configureFromEnvironment();
        });
        current = threshold.load(std::memory_order_acquire);
    }
    // With the threshold at info (1), warn (2) passes and debug (0) does not. `off` is excluded by
    // name, since it would otherwise equal a threshold of `off` and pass.
    return level != Level::off && static_cast<int>(level) >= current;
}

// A macro because its `return` must leave the calling function and va_start needs that function's
// own `format` parameter.
#define PB_LOG_AT(level)                       \
    if (!enabled(level)) return;               \
    std::va_list arguments;                    \
    va_start(arguments, format);               \
    write(level, format, arguments);           \
    va_end(arguments)

void debug(const char* format, ...) { PB_LOG_AT(Level::debug); }
void info(const char* format, ...) { PB_LOG_AT(Level::info); }
void warn(const char* format, ...) { PB_LOG_AT(Level::warn); }

#undef PB_LOG_AT

}  // namespace pb::log
