// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "tests/support/TempFiles.h"

namespace pb {
namespace {

// Points the log at a file of its own for one test, and switches it off after.
class LogTest : public ::testing::Test {
protected:
    // The variables are set before the log is told to read them. The last argument of setenv lets
    // a second call within one test replace the earlier level.
    void configure(const char* level) {
        ::setenv("PASTE_BRIDGE_LOG", level, 1);
        ::setenv("PASTE_BRIDGE_LOG_FILE", file.c_str(), 1);
        log::configureFromEnvironment();
    }
    void TearDown() override {
        ::unsetenv("PASTE_BRIDGE_LOG");
        ::unsetenv("PASTE_BRIDGE_LOG_FILE");
        // The environment belongs to the whole process, so the log is configured again once the
        // variables are gone; otherwise one test's level and file could reach the next.
        log::configureFromEnvironment();
    }
    // Opens the file anew on each call. A file that does not exist gives an empty list, not a
    // failure, which is also what the cases with logging off expect.
    std::vector<std::string> lines() const {
        std::ifstream in(file);
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }

    testing_support::TempFiles temp;
    // Needs temp to be built first, so the two members must keep this order.
    std::string file = temp.path("log");
};

TEST_F(LogTest, WritesTheLevelsAtAndAboveTheChosenOneAndNothingWhenOff) {
    struct Case {
        const char* setting;
        std::vector<std::string> written;
    };
    const Case cases[] = {
        {"debug", {"debug: d 1", "info: i 2", "warn: w x"}},
        {"info", {"info: i 2", "warn: w x"}},
        {"warn", {"warn: w x"}},
        {"", {}},
        {"verbose", {}},  // unknown: off
        {"DEBUG", {}},    // names are exact
    };
    for (const auto& c : cases) {
        // Each case starts without the file, or the lines of the case before would be counted
        // again. This has to come before configure(), which may already create the file. The
        // result is ignored because the first case has nothing to remove.
        std::remove(file.c_str());
        configure(c.setting);
        log::debug("d %d", 1);
        log::info("i %d", 2);
        log::warn("w %s", "x");
        std::vector<std::string> tails;
        for (const auto& line : lines()) {
            EXPECT_EQ(line.rfind("paste-bridge[", 0), 0u) << line;
            // Finds the second space and keeps what follows it, so the two leading fields are
            // dropped and a tail such as "debug: d 1" can be compared.
            tails.push_back(line.substr(line.find(' ', line.find(' ') + 1) + 1));
        }
        EXPECT_EQ(tails, c.written) << "PASTE_BRIDGE_LOG=" << c.setting;
        // warn is the highest level tried here, so it is enabled exactly in the cases that write
        // something.
        EXPECT_EQ(log::enabled(log::Level::warn), !c.written.empty()) << c.setting;
    }
}

TEST_F(LogTest, LinesFromManyThreadsStayWhole) {
    configure("info");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            // Each thread fills its lines with 100 copies of its own letter, so a piece of another
            // thread's line would show. Four threads with 200 lines each make the 800 expected
            // below.
            for (int i = 0; i < 200; ++i) log::info("thread %d line %d %s", t, i, std::string(100, 'a' + t).c_str());
        });
    for (auto& thread : threads) thread.join();
    const auto written = lines();
    ASSERT_EQ(written.size(), 800u);
    for (const auto& line : written) {
        const auto at = line.find("thread ");
        ASSERT_NE(at, std::string::npos) << line;
        // "thread " has seven characters, so at + 7 is the thread's digit: thread 2 gives 'c'.
        // This reads one digit and holds for at most ten threads.
        const char letter = static_cast<char>('a' + (line[at + 7] - '0'));
        EXPECT_EQ(line.substr(line.size() - 100), std::string(100, letter)) << line;
    }
}

TEST_F(LogTest, AnOverlongMessageIsCutButEndsItsLine) {
    configure("warn");
    log::warn("%s", std::string(5000, 'x').c_str());
    log::warn("next");
    const auto written = lines();
    // Two lines mean that the cut message still got its newline; without it, "next" would have
    // joined the first line.
    ASSERT_EQ(written.size(), 2u);
    // Leaves room for the prefix; it is a loose upper bound, not the exact length of the cut.
    EXPECT_LT(written[0].size(), 1300u);
    EXPECT_NE(written[1].find("warn: next"), std::string::npos);
}

TEST_F(LogTest, ANewLogFileIsTheUsersAloneWhateverTheUmask) {
    // Under this mask a file created with the usual 0666 would end up 0644, so finding 0600 shows
    // that the log asks for the narrower mode itself. The old mask is put back before the first
    // assertion, as it holds for the whole process.
    const mode_t previous = ::umask(022);
    configure("info");
    ::umask(previous);
    struct stat created {};
    ASSERT_EQ(::stat(file.c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 0777, 0600u);

    // One the user made already keeps the mode they gave it.
    const std::string theirs = temp.write("theirs", "");
    // Sets the mode outright, so that it does not depend on the umask or on how the helper creates
    // files.
    ASSERT_EQ(::chmod(theirs.c_str(), 0644), 0);
    ::setenv("PASTE_BRIDGE_LOG_FILE", theirs.c_str(), 1);
    log::configureFromEnvironment();
    log::info("appended");
    struct stat kept {};
    ASSERT_EQ(::stat(theirs.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0644u);
    // Shows that the log really wrote to this file; an unused file would keep its mode as well.
    EXPECT_GT(kept.st_size, 0);
}

}  // namespace
}  // namespace pb
