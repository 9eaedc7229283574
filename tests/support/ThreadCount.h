#pragma once

#include <cstddef>
#include <filesystem>

namespace kestrow::testing {

// How many threads this process has now.
inline std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

}  // namespace kestrow::testing
