#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrow::bench {

// The processor time used, in milliseconds, that a /proc stat file records: a thread's
// (/proc/PID/task/TID/stat) or all of a process's threads' (/proc/PID/stat); 0 for a process gone.
inline double processorMillisecondsIn(const std::filesystem::path& statFile) {
    std::string stat;
    std::getline(std::ifstream(statFile), stat);
    // The fields after the name, which is in parentheses and may hold spaces: the state is the
    // first, user time the twelfth and system time the thirteenth.
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 > stat.size()) return 0;
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    double ticks = 0;
    for (int index = 0; index < 13 && fields >> field; ++index) {
        if (index >= 11) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// All of a process's threads' processor time so far, in milliseconds.
inline double processProcessorMilliseconds(pid_t pid) {
    return processorMillisecondsIn(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
}

// What the scheduler says of a thread (/proc/PID/task/TID/schedstat): how long it has run on a
// processor and how long it has waited, ready, for one, in milliseconds; zeros for a thread gone.
struct ThreadSchedule {
    double ran = 0;
    double waited = 0;
};

inline ThreadSchedule threadSchedule(pid_t pid, pid_t thread) {
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "task" / std::to_string(thread) / "schedstat");
    double ranNanoseconds = 0;
    double waitedNanoseconds = 0;
    if (!(in >> ranNanoseconds >> waitedNanoseconds)) return {};
    return {ranNanoseconds / 1e6, waitedNanoseconds / 1e6};
}

}  // namespace kestrow::bench
