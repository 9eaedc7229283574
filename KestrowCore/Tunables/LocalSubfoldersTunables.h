#pragma once

#include <cstdint>

namespace kestrow {

// Initial values of the local subfolder reader.
struct LocalSubfoldersTunables {
    // Count of reading queues made: the first is made with the reader.
    static constexpr std::int64_t queuesMade = 1;
};

}  // namespace kestrow
