#pragma once

// Built-in tunables: the intervals, time-outs, debounces, back-off steps, size limits, counts and
// factors of the core services and view models, kept together so that each value is stated once.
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

namespace kestrow {

struct AppModelTunables {
    // Delay before the list tiers are settled again after new rows (the default of a stored property).
    static constexpr Duration tierFollowDelay = std::chrono::milliseconds(500);
    // How long the undo bar stays.
    static constexpr Duration undoBarDuration = std::chrono::seconds(10);
};

}  // namespace kestrow
