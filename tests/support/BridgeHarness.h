#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/PasteBridge.h"
#include "platform/sim/SimDesktop.h"

namespace pb::testing_support {

// Screenshot files that exist for the length of a test.
class TempFiles {
public:
    TempFiles() : dir_(std::filesystem::temp_directory_path() / ("pb-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++))) {
        std::filesystem::create_directories(dir_);
    }
    ~TempFiles() { std::filesystem::remove_all(dir_); }
    TempFiles(const TempFiles&) = delete;
    TempFiles& operator=(const TempFiles&) = delete;

    std::string write(const std::string& name, std::string_view content) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    static int& counter() {
        static int value = 0;
        return value;
    }
    std::filesystem::path dir_;
};

// A bridge on the simulated desktop, with every protocol line it writes and
// whether it asked to end the process. Ending the process drops all pending work.
struct BridgeHarness {
    sim::SimDesktop desktop;
    std::vector<std::string> lines;
    bool exited = false;
    PasteBridge bridge{desktop.platform(), [this](std::string_view line) { lines.emplace_back(line); },
                       [this] {
                           exited = true;
                           desktop.scheduler().discardAll();
                       }};

    // As the input reader hands a line over: on the main queue, in order.
    void send(std::string line) {
        desktop.scheduler().postToMain([this, line = std::move(line)] { bridge.handle(line); });
        desktop.scheduler().runReady();
    }
    std::vector<std::string> take() { return std::exchange(lines, {}); }
};

}  // namespace pb::testing_support
