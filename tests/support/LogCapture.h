// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "tests/support/TempFiles.h"

namespace pb::testing_support {

// The diagnostics log at `level`, into a file of its own, for as long as this
// lives; off again after.
class LogCapture {
public:
    explicit LogCapture(const char* level) {
        ::setenv("PASTE_BRIDGE_LOG", level, 1);
        ::setenv("PASTE_BRIDGE_LOG_FILE", file_.c_str(), 1);
        log::configureFromEnvironment();
    }
    ~LogCapture() {
        ::unsetenv("PASTE_BRIDGE_LOG");
        ::unsetenv("PASTE_BRIDGE_LOG_FILE");
        log::configureFromEnvironment();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Whole lines, prefix (pid, time, level) included.
    std::vector<std::string> lines() const {
        std::ifstream in(file_);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    std::string text() const {
        std::string all;
        for (const auto& line : lines()) all += line + "\n";
        return all;
    }

private:
    TempFiles temp_;
    std::string file_ = temp_.path("log");
};

}  // namespace pb::testing_support
