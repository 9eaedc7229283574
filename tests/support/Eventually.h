#pragma once

#include <chrono>
#include <functional>

namespace kestrow::testing {

// The one polling helper of the tests: polls until the condition holds; false (the test fails)
// after the time-out. The default is generous: a condition that holds returns at once, and a
// loaded machine running the whole suite in parallel can take seconds to start a shell or a tmux
// client. Prefer waiting on a readiness signal or the manual clock where the subject offers one.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(30));

}  // namespace kestrow::testing
