#pragma once

#include <cstdint>
#include <limits>

namespace kestrow {

// Initial values of the session launcher.
struct SessionLauncherTunables {
    // Revision of the launch settings in force: older than any real one, so the first update lands.
    static constexpr std::int64_t settingsRevision = std::numeric_limits<std::int64_t>::min();
};

}  // namespace kestrow
