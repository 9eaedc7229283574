#pragma once

#include <chrono>
#include <functional>

namespace kestrow::testing {

// How long a test waits for a condition, an arrival or a watch before it fails. Generous: a
// condition that holds returns at once, and a loaded machine running the whole suite in parallel
// can take seconds to start a shell or a tmux client, or stall every writer of a disk for ten.
inline constexpr std::chrono::seconds conditionTimeout{30};

// The one polling helper of the tests: polls until the condition holds; false (the test fails)
// after the time-out. Prefer waiting on a readiness signal or the manual clock where the subject
// offers one.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = conditionTimeout);

}  // namespace kestrow::testing
