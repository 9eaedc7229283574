#pragma once

#include <chrono>

namespace kestrow::BootstrapTunables {

// How long start-up waits before it tries again a first indexing that could not start (no thread
// could be started for it, as when the account has used all the processes it may have).
inline constexpr std::chrono::seconds firstIndexingRetry{5};

}  // namespace kestrow::BootstrapTunables
