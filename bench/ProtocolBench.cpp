// SPDX-License-Identifier: Apache-2.0
// Decoding and validating the largest "arm" line the protocol allows, beside
// the JSON parser's own parse of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "protocol/Command.h"

namespace {

struct ArmLine {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("bench-arm-" + std::to_string(::getpid()));
    std::string line;

    ArmLine() {
        std::filesystem::create_directories(dir);
        line = R"({"type":"arm","bundle":{"id":"bench","files":[)";
        for (int i = 0; i < 500; ++i) {
            const auto path = (dir / ("screenshot-" + std::to_string(i) + ".png")).string();
            std::ofstream(path, std::ios::binary) << "\x89PNG\r\n\x1a\n";
            line += (i ? ",\"" : "\"") + path + "\"";
        }
        line += R"(],"text":")";
        const std::string tail = "\"}}";
        // 2,100,000 UTF-16 units filling 12,000,000 bytes: escaped characters
        // (six bytes for one unit) and plain ones.
        const std::size_t room = 12'000'000 - line.size() - tail.size();
        const std::size_t escaped = (room - 2'100'000) / 5;
        const std::size_t plain = 2'100'000 - escaped;
        for (std::size_t i = 0; i < escaped; ++i) line += "\\u00e9";
        line.append(plain, 'a');
        line += tail;
        line.append(12'000'000 - line.size(), ' ');  // the rounding, as trailing white space
        if (line.size() != 12'000'000) std::abort();
    }
    ~ArmLine() { std::filesystem::remove_all(dir); }
};

ArmLine& arm() {
    static ArmLine value;
    return value;
}

void DecodeAndValidateArm(benchmark::State& state) {
    const std::string& line = arm().line;
    for (auto _ : state) {
        auto command = pb::decodeCommand(line);
        if (!command || !command->bundle || !command->bundle->valid()) state.SkipWithError("arm line rejected");
        benchmark::DoNotOptimize(command);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void SimdjsonParseOnly(benchmark::State& state) {
    const std::string& line = arm().line;
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(line).get(root)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

BENCHMARK(SimdjsonParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(DecodeAndValidateArm)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
