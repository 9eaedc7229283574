#pragma once

// Built-in tunables: the intervals, time-outs, debounces, back-off steps, size limits, counts and
// factors of the core services, kept together here so that each value is stated once. The
// interface's models keep theirs beside them in KestrowUI (`<Owner>Tunables.h` in the owner's
// folder, or a static constexpr member of the owner).
//
// How to add an owner:
// - An owner whose values form a tuning record that callers may replace (tests pass faster ones)
//   gets a struct named after it, e.g. GitServiceTiming for GitService's Timing, with one field
//   per value and its default in place, plus `static <Struct> standard()` when callers name the
//   standard set. The owner then says `using Timing = GitServiceTiming;`.
// - An owner with fixed constants (or fixed initial values of its state) gets a struct
//   `<Owner>Tunables` of static constexpr members named as the owner names them; the owner reads
//   them, e.g. `ProcessManagerTunables::defaultStallLimit`.
// - One header per owner, named after the struct. Durations are kestrow::Duration, sizes and
//   counts std::int64_t, factors double. Values that are not numbers (initial enumeration cases,
//   fixed answers) stay with their owners.

#include "KestrowBase/Time.h"

#include <chrono>
#include <cstdint>

namespace kestrow {

// The pace of a git service. Durations are measured on the continuous clock.
struct GitServiceTiming {
    // Wait after a repository's head changed before reading it, and the longest it may grow to.
    Duration headDebounce = std::chrono::milliseconds(100);
    Duration headDebounceCap = std::chrono::milliseconds(500);
    // Least and largest gap between two status runs.
    Duration changesMinimumGap = std::chrono::seconds(1);
    Duration changesGapCap = std::chrono::seconds(30);
    // The gap after a status run is this many times the run's own duration.
    double changesGapFactor = 4.0;
    // Deadline of one status run, and of one git call.
    Duration changesDeadline = std::chrono::seconds(10);
    Duration callDeadline = std::chrono::seconds(5);
    // A status run still going after this shows as checking.
    Duration checkingAfter = std::chrono::seconds(2);
    // How long the first answer for a folder is held back.
    Duration firstAnswerHold = std::chrono::milliseconds(250);
    Duration grace = std::chrono::seconds(30);
    // First and longest wait before reading a head again after a failure.
    Duration headRetry = std::chrono::seconds(5);
    Duration headRetryCap = std::chrono::seconds(60);
    // Time-outs before the service gives up.
    std::int64_t timeoutsBeforeGivingUp = 3;

    static GitServiceTiming standard() { return GitServiceTiming{}; }

    bool operator==(const GitServiceTiming&) const = default;
};

}  // namespace kestrow
