// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace pb::log {

// The diagnostics log: off unless PASTE_BRIDGE_LOG is debug, info or warn, so
// that by default stdout carries protocol lines only and stderr stays empty
// (but for one line saying that another value of PASTE_BRIDGE_LOG is ignored).
// Lines go to stderr, or appended to PASTE_BRIDGE_LOG_FILE when that is set.
// printf-style; the level is checked before anything is formatted. Any thread.
enum class Level { debug, info, warn, off };

bool enabled(Level level);

void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads the environment (it is read once, on first use, unless the entry
// point calls this first); again for tests.
void configureFromEnvironment();

}  // namespace pb::log
