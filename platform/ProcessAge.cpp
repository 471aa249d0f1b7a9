// SPDX-License-Identifier: Apache-2.0
#include "platform/ProcessAge.h"

#include <unistd.h>

#include <charconv>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

namespace pb {

// Works out a process's age by subtracting its start time from the time since boot.
// startTicksInStat picks the start out of the stat text, and processAge reads that text, converts
// ticks to milliseconds and compares. Text that is too short or not numeric gives nothing.
std::optional<unsigned long long> startTicksInStat(std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // After the name: state is field 3, the start time field 22.
    constexpr int fieldsToSkip = 22 - 3;
    // Each pass drops the spaces and then one field, so 19 passes remove fields 3 to 21 and leave
    // field 22 next. The min turns "not found" into "remove everything" when only spaces remain.
    for (int field = 0; field < fieldsToSkip; ++field) {
        rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
        const auto end = rest.find(' ');
        if (end == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(end);
    }
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    unsigned long long ticks = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
    if (error != std::errc() || end == rest.data()) return std::nullopt;
    return ticks;
}

std::optional<std::chrono::milliseconds> processAge(ProcessId pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    // A process that is gone leaves this empty, and the parser then finds no ')' and returns
    // nothing.
    const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const auto ticks = startTicksInStat(stat);
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    // The kernel counts the start from boot, suspended time included.
    if (!ticks || perSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const auto sinceBoot = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    // Multiplying first keeps the fraction of a second: 12345 ticks at 100 per second give 123450
    // ms.
    const auto started = std::chrono::milliseconds(*ticks * 1000 / static_cast<unsigned long long>(perSecond));
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(sinceBoot) - started;
    return age < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : age;
}

}  // namespace pb
