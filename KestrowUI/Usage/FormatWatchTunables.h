#pragma once

#include <chrono>
#include <cstdint>

namespace kestrow {

// Constants of the format watch.
struct FormatWatchTunables {
    // Surveys before a format notice is raised.
    static constexpr std::int64_t surveysBeforeNotice = 3;
    // Between two readings of the transcripts' parse health.
    static constexpr std::chrono::seconds healthInterval{10};
};

}  // namespace kestrow
