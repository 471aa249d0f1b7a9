// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/asio/AsioScheduler.h"

using namespace std::chrono_literals;

namespace pb {
namespace {

TEST(AsioScheduler, BackgroundWorkHandsItsResultBackToTheMainThread) {
    AsioScheduler scheduler;
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread, resultThread;
    std::vector<int> order;
    scheduler.postToMainAfter(20ms, [&] { order.push_back(2); });
    scheduler.postToMain([&] {
        order.push_back(1);
        scheduler.runInBackground([&] {
            workerThread = std::this_thread::get_id();
            scheduler.postToMainAfter(40ms, [&] {
                resultThread = std::this_thread::get_id();
                order.push_back(3);
                scheduler.stop();
            });
        });
    });
    scheduler.run();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resultThread, mainThread);
}

// A child process with a scheduler that answers job control, telling its parent on a pipe what it
// does: 'r' ready, 'b' before the stop, 'a' after it went on. Its main thread is busy (it waits
// for a byte from `go`) until the parent says, so the signals sent meanwhile all wait for it.
class StoppedChild {
public:
    enum class Group { ofItsOwn, orphaned };

    explicit StoppedChild(Group group) {
        if (::pipe(told_) != 0 || ::pipe(go_) != 0) return;
        pid_ = ::fork();
        if (pid_ != 0) return;
        // Its own group, whose parent is in another group of the session, is not orphaned: the
        // stop is done. A session of its own is an orphaned group: the kernel discards the stop.
        if (group == Group::ofItsOwn) ::setpgid(0, 0);
        else ::setsid();
        AsioScheduler scheduler;
        scheduler.onStopSignals([this] { say('b'); }, [&] {
            say('a');
            // Long enough for a stale signal to stop it again, were they not made one stop.
            scheduler.postToMainAfter(200ms, [&] { scheduler.stop(); });
        });
        scheduler.postToMain([this] {
            say('r');
            char byte;
            [[maybe_unused]] auto got = ::read(go_[0], &byte, 1);
        });
        scheduler.run();
        ::_exit(0);
    }
    ~StoppedChild() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    pid_t pid() const { return pid_; }
    // Sends `signal` and returns once the child has taken it: pending signals of one kind are one.
    bool signalAndWaitTaken(int signal) {
        ::kill(pid_, signal);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        const unsigned long long bit = 1ull << (signal - 1);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            bool pending = false;
            for (std::string line; std::getline(status, line);)
                if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
                    pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
            if (!pending) return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    void go() { [[maybe_unused]] auto written = ::write(go_[1], "g", 1); }
    // What it told since the last call, once `count` bytes have come (or 10 s have passed).
    std::string told(std::size_t count) {
        std::string said;
        pollfd in{told_[0], POLLIN, 0};
        while (said.size() < count && ::poll(&in, 1, 10'000) == 1) {
            char byte;
            if (::read(told_[0], &byte, 1) != 1) break;
            said.push_back(byte);
        }
        return said;
    }
    // Its next change: stopped (with the signal) or ended; nothing within 10 s.
    std::string nextChange() {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            const pid_t changed = ::waitpid(pid_, &status, WUNTRACED | WNOHANG);
            if (changed == pid_ && WIFSTOPPED(status)) return "stopped by " + std::to_string(WSTOPSIG(status));
            if (changed == pid_) {
                reaped_ = true;
                return WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "killed";
            }
            std::this_thread::sleep_for(5ms);
        }
        return "nothing";
    }

private:
    void say(char byte) { [[maybe_unused]] auto written = ::write(told_[1], &byte, 1); }

    int told_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool reaped_ = false;
};

TEST(AsioScheduler, AStopSignalStopsTheProcessOnceBetweenItsTwoTasks) {
    StoppedChild child(StoppedChild::Group::ofItsOwn);
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(child.told(1), "r");
    // As a thread reading the terminal from the background would: again and again.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(child.signalAndWaitTaken(SIGTTIN));
    child.go();
    EXPECT_EQ(child.told(1), "b");
    EXPECT_EQ(child.nextChange(), "stopped by " + std::to_string(SIGTTIN)) << "as the default action would";
    ::kill(child.pid(), SIGCONT);
    EXPECT_EQ(child.told(1), "a");
    EXPECT_EQ(child.nextChange(), "exited 0") << "three signals, one stop";
}

TEST(AsioScheduler, InAnOrphanedProcessGroupAStopSignalDoesNotStopIt) {
    StoppedChild child(StoppedChild::Group::orphaned);
    ASSERT_GT(child.pid(), 0);
    ASSERT_EQ(child.told(1), "r");
    ::kill(child.pid(), SIGTSTP);
    child.go();
    EXPECT_EQ(child.told(2), "ba");
    EXPECT_EQ(child.nextChange(), "exited 0");
}

}  // namespace
}  // namespace pb
