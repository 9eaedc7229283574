#pragma once

#include "KestrowBase/Time.h"

#include <optional>

namespace kestrow {

// Block until `fd` is readable (or writable), the time-out passes, or the current task is
// cancelled. A hang-up or error condition on the descriptor counts as ready, so the caller's
// read or write reports it. Returns false on time-out; throws CancellationError on
// cancellation and std::system_error when the descriptor is not open. Interrupted polls
// resume with the time that is left.
bool waitReadable(int fd, std::optional<Duration> timeout = std::nullopt);
bool waitWritable(int fd, std::optional<Duration> timeout = std::nullopt);

}  // namespace kestrow
