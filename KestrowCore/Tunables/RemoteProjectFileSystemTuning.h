#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>

namespace kestrow {

// The pace and sizes of a machine's project file system.
struct RemoteProjectFileSystemTuning {
    // Listing requests arriving within this are gathered into one run of at most listingBatch folders.
    Duration listingGather = std::chrono::milliseconds(30);
    std::int64_t listingBatch = 32;
    // Pause before reading a file again.
    Duration rereadPause = std::chrono::milliseconds(50);
    // A read the computer refused a channel for is tried again, after a pause that doubles from
    // the first, for this long: right after a connect the sessions' terminals are still opening
    // and closing channels, and the computer refuses for a moment what the budget had room for.
    Duration refusedReadRetryFor = std::chrono::seconds(10);
    Duration refusedReadFirstPause = std::chrono::milliseconds(250);
    // A copy step under copyQuick counts as quick, one over copySlow as slow.
    Duration copyQuick = std::chrono::seconds(2);
    Duration copySlow = std::chrono::seconds(8);
    // Transfers up to this size run without pacing.
    std::int64_t unpacedBytes = 256 * 1024;
    // Largest file read; files up to wholeFileRead are read whole.
    std::int64_t largestRead = 64 * 1024 * 1024;
    std::int64_t wholeFileRead = 8 * 1024 * 1024;
    // Step sizes of a copy between computers: the first, the smallest and the largest.
    std::int64_t copyChunk = 1024 * 1024;
    std::int64_t copySmallest = 256 * 1024;
    std::int64_t copyLargest = 8 * 1024 * 1024;

    static RemoteProjectFileSystemTuning standard() { return RemoteProjectFileSystemTuning{}; }

    bool operator==(const RemoteProjectFileSystemTuning&) const = default;
};

}  // namespace kestrow
