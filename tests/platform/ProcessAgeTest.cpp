// SPDX-License-Identifier: Apache-2.0
// A process's age decides how long a just-started application may take to answer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/ProcessAge.h"

namespace pb {
namespace {

// Tests how a process's age is found, first from text and then on live processes. The
// parameterized cases pass stat lines to startTicksInStat() and expect the start time in ticks, or
// nullopt if the line is cut short or has no name in parentheses. The last test forks a child and
// compares its age with that of the test process.
struct StatCase {
    std::string name;
    std::string stat;
    std::optional<unsigned long long> ticks;
};

// GoogleTest finds this by argument lookup and prints the case's name.
void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class StartTicksTest : public testing::TestWithParam<StatCase> {};

TEST_P(StartTicksTest, ReadsTheStartTimeWhateverTheCommandName) {
    EXPECT_EQ(startTicksInStat(GetParam().stat), GetParam().ticks);
}

// Begins with the state, the third field of the line, so 987654 is the twentieth value here and
// field 22 overall, the start time.
const std::string afterName = " S 1 1234 1234 0 -1 4194560 2853 0 0 0 12 3 0 0 20 0 1 0 987654 2207744 1280";

// The name may itself contain ") (", as in the second case, so counting fields from the first
// closing parenthesis would land on the wrong number.
INSTANTIATE_TEST_SUITE_P(Stats, StartTicksTest,
                         testing::Values(StatCase{"plain", "4242 (firefox-esr)" + afterName, 987654},
                                         StatCase{"spaces and parens in the name",
                                                  "4242 (Web Content) (1 2 3)" + afterName, 987654},
                                         StatCase{"cut short", "4242 (bash) S 1 1234 1234", std::nullopt},
                                         StatCase{"no name", "4242 bash S 1", std::nullopt},
                                         StatCase{"empty", "", std::nullopt}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names: "cut short" becomes "cut_short". The results must stay
                             // distinct.
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

TEST(ProcessAgeTest, AFreshChildIsYoungerThanThisTestAndAGoneOneHasNoAge) {
    const auto ours = processAge(::getpid());
    ASSERT_TRUE(ours.has_value());
    const pid_t child = ::fork();
    // The child sleeps until it is killed, so it is alive while its age is read, and it must never
    // return into the test program.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    // Has to come before the kill: a failed fork gives -1, and kill(-1) would signal every process
    // it may.
    ASSERT_GT(child, 0);
    const auto childs = processAge(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked only after the child is killed and reaped, so a failure here leaves no process
    // behind.
    ASSERT_TRUE(childs.has_value());
    // The child's age is read later than ours and both are rounded to ticks, so two ticks of slack
    // are allowed.
    EXPECT_LE(*childs, *ours + std::chrono::milliseconds(20));  // clock ticks are 10 ms
    EXPECT_LT(*childs, std::chrono::seconds(30));
    // Relies on waitpid() having reaped the child; until then a killed process still has its entry
    // in the process table.
    EXPECT_FALSE(processAge(child).has_value());
}

}  // namespace
}  // namespace pb
