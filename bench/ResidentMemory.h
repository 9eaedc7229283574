#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace kestrow::bench {

// A figure of this process's memory from /proc/self/status, in kilobytes ("VmRSS:", "VmHWM:").
inline std::uint64_t residentKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::strlen(field)));
    }
    return 0;
}

// Starts the peak resident figure (VmHWM) again from what is resident now.
inline void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace kestrow::bench
