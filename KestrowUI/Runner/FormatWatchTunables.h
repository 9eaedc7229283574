#pragma once

#include <cstdint>

namespace kestrow {

// Constants of the format watch.
struct FormatWatchTunables {
    // Surveys before a format notice is raised.
    static constexpr std::int64_t surveysBeforeNotice = 3;
};

}  // namespace kestrow
