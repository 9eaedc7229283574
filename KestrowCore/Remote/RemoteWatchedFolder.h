#pragma once

#include <cstdint>
#include <optional>

namespace kestrow {

// What the watch channel last said about one watched folder.
struct RemoteWatchedFolder {
    // Entries when it was last reported.
    std::optional<std::int64_t> entryCount{};
    // The tick that carried its latest baseline.
    std::optional<std::int64_t> listedSince{};
    // It did not exist when last looked at.
    bool isMissing = false;

    bool operator==(const RemoteWatchedFolder&) const = default;
};

}  // namespace kestrow
