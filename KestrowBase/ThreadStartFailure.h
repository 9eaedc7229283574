#pragma once

#include <functional>
#include <string_view>
#include <system_error>

namespace kestrow {

// A thread that cannot be started (the account out of processes, the process out of address
// space) is no reason to end the program nor to wait: each place that starts one goes on with
// the threads it has, or tries again later, and says so through here. The first failure in the
// process is said, with the place and what happens instead; the ones after it are not, as they
// come in bursts (every start fails while the limit holds).
using ThreadStartFailureReporter =
    std::function<void(std::string_view place, std::string_view consequence, const std::system_error& error)>;

// Installs where the one report goes (the model's log installs itself); empty restores the
// system log.
void setThreadStartFailureReporter(ThreadStartFailureReporter reporter);

// Tells of a failed start once per process. Never throws.
void noteThreadStartFailure(std::string_view place, std::string_view consequence, const std::system_error& error) noexcept;

}  // namespace kestrow
