#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>
#include <vector>

namespace kestrow {

// The pace and batch sizes of a machine's transcript mirror.
struct MirrorTuning {
    // Watch-channel tick while fast, and while slow.
    Duration fastTick = std::chrono::seconds(2);
    Duration slowTick = std::chrono::seconds(10);
    // Time of the probe that measures the link, and its size.
    Duration linkProbe = std::chrono::seconds(1);
    std::int64_t linkProbeBytes = 8 * 1024 * 1024;
    // Least deadline of one fetch.
    Duration minimumDeadline = std::chrono::seconds(30);
    // Time-outs of a one-time command and of a probe.
    Duration onceTimeout = std::chrono::seconds(10);
    Duration probeTimeout = std::chrono::seconds(5);
    // Back-off waits before reopening the watch channel, in order.
    std::vector<Duration> channelRetry{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(5),
                                       std::chrono::seconds(15), std::chrono::seconds(30)};
    // Interval of saving the mirror's state file, and the delay of a save after changes.
    Duration routineSave = std::chrono::seconds(60);
    Duration soonSave = std::chrono::seconds(5);
    // Fetch batch sizes: the first, the smallest, the largest, and the smallest tried again after
    // a failed fetch.
    std::int64_t firstBatch = 4 * 1024 * 1024;
    std::int64_t smallestBatch = 1024 * 1024;
    std::int64_t largestBatch = 64 * 1024 * 1024;
    std::int64_t smallestRetry = 64 * 1024;
    // The most a batch takes that measures compression past the first batch: enough for the
    // fetch's four compressors to work at once; more would only put off uncompressed batches
    // where the link outruns them.
    std::int64_t compressionSampleBatch = 32 * 1024 * 1024;
    // Seconds one batch should take, and while a viewer is attached.
    double batchSeconds = 5.0;
    double attachedBatchSeconds = 10.0;
    // Share of the measured link speed used while a viewer is attached.
    double attachedShareOfLink = 0.5;
    // Bytes per second a link must have carried compressed before a batch is tried uncompressed
    // (on a link this fast the machine's compressors, not the link, may set the pace). What a
    // compressed batch carries is bounded by the compressors too, and a busy machine's four put
    // out less than 20 MB/s; one slower batch is all a wrong try costs.
    double plainLinkRate = 8.0 * 1024 * 1024;
    // Times the bytes per second of uncompressed batches that compressed ones must bring to be
    // preferred: compressing costs both computers' processors.
    double compressedAdvantage = 1.25;

    static MirrorTuning standard() { return MirrorTuning{}; }

    bool operator==(const MirrorTuning&) const = default;
};

// Fixed initial values of a mirror's state.
struct MirrorTunables {
    // Time of the latest copy.
    static constexpr double latestCopyTime = 0.0;
};

}  // namespace kestrow
