// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/bridge/BridgeRun.h"
#include "tests/support/BridgeHarness.h"
#include "tests/support/TinyPng.h"

namespace pb {
namespace {

using testing_support::runBridge;
using testing_support::splitLines;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros and Clang through __has_feature. The latter
// sits in a nested #if because a compiler without it could not parse the call. The flag lifts only
// the memory bound in AHugeLineIsSkippedInBoundedMemory.
constexpr bool sanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitizedBuild = true;
#else
constexpr bool sanitizedBuild = false;
#endif
#else
constexpr bool sanitizedBuild = false;
#endif
// These stories are about a machine without a desktop, whatever the test runs beside.
[[maybe_unused]] const bool headless = ::unsetenv("DISPLAY") == 0 && ::unsetenv("WAYLAND_DISPLAY") == 0;
// Compared as exact text, so key order and spacing count. It has no newline because splitLines
// cuts it off.
const std::string status = R"({"type":"status","trusted":false,"ready":false,"reason":"no-display"})";

// Nothing is escaped, so the arguments must be free of quotes and backslashes. The closing quote
// and brace at the end finish the reason if there is one, and the message otherwise.
std::string refusal(const std::string& id, const std::string& message, const std::string& reason = "") {
    return R"({"type":"paste-result","requestId":")" + id + R"(","success":false,"count":0,"message":")" + message +
           (reason.empty() ? "" : R"(","reason":")" + reason) + "\"}";
}

// With empty input both status lines can only come from start-up, and the unrecognised flag leaves
// the run silent on standard error.
TEST(BridgeProcess, ClosedInputGivesTwoStatusLinesAndExitZero) {
    auto result = runBridge({"--unknown"}, "");
    EXPECT_EQ(result.exit.code, 0);
    EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{status, status}));
    EXPECT_EQ(result.err, "");
}

TEST(BridgeProcess, DropsMalformedLinesAndAnswersTheNextOne) {
    // Only the last three lines get an answer. The first of them ends in CR LF, and the last has
    // no newline at all, so it is answered when the input ends.
    const std::string input =
        "\n[]\nnull\n{\"type\":1}\n{broken\n{\"type\":\"paste\",\"requestId\":5}\n\xff\xfe\n"
        "{\"type\":\"nonsense\"}\n{\"type\":\"paste\",\"requestId\":\"a\"}\r\n"
        "{\"type\":\"paste\",\"requestId\":\"b\",\"bundle\":{\"id\":\"x\",\"files\":[\"/etc/hostname\"],\"text\":\"\"}}\n"
        "{\"type\":\"paste\",\"requestId\":\"c\",\"bundle\":{\"id\":\"x\",\"files\":[\"/nonexistent/a.png\"],\"text\":\"\"}}";
    auto result = runBridge({}, input);
    const std::string gone = "The copied annotations are no longer on the clipboard. Copy them again.";
    EXPECT_EQ(result.exit.code, 0);
    // Each refusal shares one message and differs in its reason. Case b needs /etc/hostname to
    // exist on the test machine, since an absent file is reported as file-missing, as in case c.
    EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{status, status, refusal("a", gone, "no-bundle"),
                                                                refusal("b", gone, "not-png"), refusal("c", gone, "file-missing")}));
    EXPECT_EQ(result.err, "");
}

TEST(BridgeProcess, RefusesPastesForTheBundleFirstThenThePermission) {
    testing_support::TempFiles files;
    // The PNG signature alone gets past the bundle check, which is why this file's refusal names
    // the permission.
    const std::string shot = files.write("shot.png", testing_support::pngSignatureOnly());
    auto paste = [](const std::string& id, const std::string& path) {
        return R"({"type":"paste","requestId":")" + id + R"(","bundle":{"id":"x","files":[")" + path + R"("],"text":""}})" "\n";
    };
    // The first request has both faults, a missing file and no desktop. Its file-missing reason
    // shows that the bundle is checked before the permission.
    auto result = runBridge({}, paste("gone", files.dir().string() + "/gone.png") + paste("ok", shot));
    EXPECT_EQ(splitLines(result.out),
              (std::vector<std::string>{status, status,
                                        refusal("gone", "The copied annotations are no longer on the clipboard. Copy them again.", "file-missing"),
                                        refusal("ok", "Allow Accessibility for Velto to paste images and notes together.", "no-display")}));
}

TEST(BridgeProcess, QuitEndsItAndLaterLinesAreNeverHandled) {
    // The input stays open so that only the quit can end the process. If it were ignored,
    // runBridge would kill the bridge at its limit and the exit code would be -1.
    auto result = runBridge({}, "{\"type\":\"quit\"}\n{\"type\":\"status\"}\n", /*keepInputOpen=*/true);
    EXPECT_EQ(result.exit.code, 0);
    EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{status, status}));
}

TEST(BridgeProcess, TheLineLimitIsTwelveMillionBytesExactly) {
    // Trailing spaces are legal after a JSON value, so padding changes the length and not the
    // meaning. The line ending is not counted: this line is followed by CR LF and is still within
    // the limit.
    std::string exact = "{\"type\":\"status\"}";
    exact.resize(12'000'000, ' ');
    // One byte over. Had this quit been obeyed, the bridge would have ended before the third
    // status line.
    std::string over = "{\"type\":\"quit\"}";
    over.resize(12'000'001, ' ');
    auto result = runBridge({}, over + "\n" + exact + "\r\n");
    EXPECT_EQ(result.exit.code, 0);
    EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{status, status, status}))
        << "the padded quit is dropped, the exact-size status answered";
}

TEST(BridgeProcess, DroppedLinesReachTheLogWithTheirLengthsButNotTheirContent) {
    // "zq" is a marker found in none of the expected log texts, so finding it in the log would
    // mean that content leaked.
    std::string over = "{\"type\":\"quit\",\"zq\":1}";
    over.resize(12'000'001, ' ');
    auto result = runBridge({}, over + "\r\n{zq\n{\"type\":\"Status\",\"zq\":1}\n{\"type\":\"status\"}\n", false,
                            {"PASTE_BRIDGE_LOG=info"});
    EXPECT_EQ(result.exit.code, 0);
    // Two status lines from start-up and one for the last request, which shows that reading goes
    // on after each drop.
    EXPECT_EQ(splitLines(result.out).size(), 3u);
    EXPECT_NE(result.err.find("input: line 1 (12000001 bytes) dropped: over-long\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("input: line 2 (3 bytes) dropped: bad-json\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("input: line 3 (24 bytes) dropped: wrong-case-type\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("zq"), std::string::npos) << result.err;
}

TEST(BridgeProcess, AnUnknownLogLevelIsSaidOnceAndIgnored) {
    // "DEBUG" differs from a real level only in case, so level names are matched exactly.
    for (const char* setting : {"verbose", "DEBUG"}) {
        auto result = runBridge({}, "{broken\n{\"type\":\"status\"}\n", false, {"PASTE_BRIDGE_LOG=" + std::string(setting)});
        EXPECT_EQ(result.exit.code, 0);
        EXPECT_EQ(splitLines(result.out), (std::vector<std::string>{status, status, status}));
        EXPECT_EQ(result.err, "paste-bridge: PASTE_BRIDGE_LOG=" + std::string(setting) +
                                  " is not a level (debug, info, warn or off); it is ignored and the log stays off\n")
            << "one line, and the log stays off (the broken line is not logged)";
    }
    // "off" is a known level, so neither a warning nor the broken line is reported.
    EXPECT_EQ(runBridge({}, "{broken\n", false, {"PASTE_BRIDGE_LOG=off"}).err, "");
}

// The most memory `pid` has held resident, as the kernel counts it for that program alone.
long peakResidentKilobytes(pid_t pid) {
    // The file is read as words separated by white space. Once the word "VmHWM:" is found, the
    // next word replaces it in the same variable and is the number, in kB.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string field; status >> field;)
        if (field == "VmHWM:" && status >> field) return std::stol(field);
    // Reached if the file cannot be opened or lacks the field, as when the process is gone. The
    // caller's check for a value above zero catches it.
    return -1;
}

TEST(BridgeProcess, AHugeLineIsSkippedInBoundedMemory) {
    using namespace std::chrono_literals;
    auto bridge = testing_support::ChildProcess::start({PASTE_BRIDGE_BINARY}, {.input = true, .output = true});
    ASSERT_TRUE(bridge) << bridge.failure();
    // 200 blocks of 1 MiB without a newline form a single line of about 210 million bytes, far
    // beyond the 12,000,000 limit. A bridge that stored it whole would break the 64 MiB bound
    // below.
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(bridge->send(block)) << "block " << i;
    ASSERT_TRUE(bridge->send("\n{\"type\":\"status\"}\n"));
    std::vector<std::string> lines;
    // Stops at the third line, or as soon as a read yields nothing, so missing output fails the
    // comparison below instead of looping.
    while (lines.size() < 3)
        if (auto line = bridge->readLine(5min)) lines.push_back(*line);
        else break;
    EXPECT_EQ(lines, (std::vector<std::string>{status, status, status}));
    // The bridge was started directly, not through runBridge, so its output has to be recorded
    // here.
    for (const auto& line : lines) testing_support::recordProtocolLine("out", line);
    // Read while it still runs (its input open): its exit status would also count this
    // process's peak, which the child shares until it runs its program.
    const long peak = peakResidentKilobytes(bridge->pid());
    bridge->closeInput();
    const auto exit = bridge->wait(60s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
    // Placed after the checks on output and exit code, so those still count in a sanitized build.
    if (sanitizedBuild) GTEST_SKIP() << "a sanitizer's shadow memory makes the resident size meaningless";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 64 * 1024);
}

}  // namespace
}  // namespace pb
