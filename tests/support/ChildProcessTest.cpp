// SPDX-License-Identifier: Apache-2.0
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <thread>

namespace pb::testing_support {
namespace {

using namespace std::chrono_literals;

// Long enough to outlast any test; the limits below only bound a wait that should end early.
const std::vector<std::string> silentForever = {"sleep", "600"};

TEST(ChildProcess, ReadingGivesUpAtItsLimitWhenTheChildNeverWrites) {
    auto child = ChildProcess::start(silentForever, {.output = true});
    ASSERT_TRUE(child) << child.failure();
    EXPECT_EQ(child->readLine(100ms), std::nullopt);
    EXPECT_FALSE(child->waitForLine("ready", 100ms));
    EXPECT_TRUE(child->exchange("", 100ms).out.empty());
    EXPECT_FALSE(child->exchange("", 100ms).ended);
    EXPECT_EQ(child->wait(0ms).has_value(), false) << "still running: nothing above waited for it to end";

    const auto killed = runChild(silentForever, {}, 200ms);
    EXPECT_EQ(killed.exit.code, -1) << "killed at its limit rather than waited for";
}

TEST(ChildProcess, ALineSplitAcrossReadsComesWholeAndAnUnfinishedOneNever) {
    // "hel" is written before the child waits for us, the rest after: two writes, two reads.
    auto child = ChildProcess::start({"sh", "-c", "printf hel; read go; printf 'lo\\nsecond\\nunfinished'"},
                                     {.input = true, .output = true});
    ASSERT_TRUE(child) << child.failure();
    EXPECT_EQ(child->readLine(200ms), std::nullopt) << "half a line is no line";
    ASSERT_TRUE(child->send("go\n"));
    EXPECT_EQ(child->readLine(30s), "hello");
    EXPECT_EQ(child->readLine(30s), "second");
    EXPECT_EQ(child->readLine(30s), std::nullopt) << "its output ended without a newline";
    const auto exit = child->wait(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->code, 0);
}

TEST(ChildProcess, ItsEndIsReportedAsItHappened) {
    struct Case {
        const char* script;
        int code;
        int signal;
    };
    for (const Case c : {Case{"exit 0", 0, 0}, Case{"exit 3", 3, 0}, Case{"kill -TERM $$", -1, SIGTERM},
                         // Dies of SIGPIPE although this process ignores it: the child starts with defaults.
                         Case{"kill -PIPE $$", -1, SIGPIPE}}) {
        struct sigaction ignore {}, before{};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &before);
        auto child = ChildProcess::start({"sh", "-c", c.script});
        ::sigaction(SIGPIPE, &before, nullptr);
        ASSERT_TRUE(child) << child.failure();
        const auto exit = child->wait(30s);
        ASSERT_TRUE(exit) << c.script;
        EXPECT_EQ(exit->code, c.code) << c.script;
        EXPECT_EQ(exit->signal, c.signal) << c.script;
        EXPECT_EQ(child->wait(0ms).has_value(), true) << "asked again, the same end";
    }

    // Started from a thread that blocks SIGTERM (a scheduler's thread does), it still hears it.
    std::unique_ptr<ChildProcess> child;
    std::thread([&] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
        child = ChildProcess::start(silentForever).take();
    }).join();
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->signal(SIGTERM));
    const auto exit = child->wait(30s);
    ASSERT_TRUE(exit);
    EXPECT_EQ(exit->signal, SIGTERM);

    const auto missing = runChild({"/nonexistent/program"});
    EXPECT_EQ(missing.exit.code, -1);
    EXPECT_NE(missing.err.find("/nonexistent/program"), std::string::npos) << missing.err;
}

TEST(ChildProcess, ItIsKilledAndReapedWhenItGoes) {
    pid_t pid = 0;
    {
        auto child = ChildProcess::start(silentForever, {.input = true, .output = true, .errors = true});
        ASSERT_TRUE(child) << child.failure();
        pid = child->pid();
        ASSERT_EQ(::kill(pid, 0), 0);
    }
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "no zombie of ours is left to reap";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(::kill(pid, 0), -1);
}

TEST(ChildProcess, EnvironmentEditsSetReplaceAndRemoveOnlyForTheChild) {
    ::setenv("PB_CHILD_REPLACED", "parent", 1);
    ::setenv("PB_CHILD_REMOVED", "parent", 1);
    ::setenv("PB_CHILD_KEPT", "parent", 1);
    const auto env = runChild({"env"}, {}, 30s,
                               {"PB_CHILD_REPLACED=child", "PB_CHILD_REMOVED", "PB_CHILD", "PB_CHILD_ADDED=new=ish"});
    std::vector<std::string> ours;
    std::istringstream lines(env.out);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("PB_CHILD")) ours.push_back(line);
    std::sort(ours.begin(), ours.end());
    EXPECT_EQ(ours,
              (std::vector<std::string>{"PB_CHILD_ADDED=new=ish", "PB_CHILD_KEPT=parent", "PB_CHILD_REPLACED=child"}))
        << "one entry a name: a second one would leave the child to pick";
    EXPECT_STREQ(::getenv("PB_CHILD_REPLACED"), "parent") << "this process's own environment is untouched";
    for (const char* name : {"PB_CHILD_REPLACED", "PB_CHILD_REMOVED", "PB_CHILD_KEPT"}) ::unsetenv(name);
}

TEST(ChildProcess, LargeInputAndOutputFlowTogetherAndAChildThatStopsReadingCostsNothing) {
    std::string input(4u << 20, '\0');
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
    // Both ways far over a pipe's buffer: written first and read after, each side would wait on the other.
    const auto echoed = runChild({"sh", "-c", "cat; echo done >&2"}, input, 60s);
    EXPECT_EQ(echoed.exit.code, 0);
    EXPECT_TRUE(echoed.out == input) << echoed.out.size() << " of " << input.size() << " bytes came back";
    EXPECT_EQ(echoed.err, "done\n");

    // Writing to a child that never reads (gone, or ended without reading) fails instead of
    // raising SIGPIPE here, which would end the whole test binary.
    EXPECT_EQ(runChild({"true"}, input).exit.code, 0);
    auto child = ChildProcess::start({"true"}, {.input = true});
    ASSERT_TRUE(child) << child.failure();
    ASSERT_TRUE(child->wait(30s));
    EXPECT_FALSE(child->send(input));
}

}  // namespace
}  // namespace pb::testing_support
