#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/ContinuousClock.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrow::ConsoleSocketIO {

// Deadlines are instants of the computer's continuous clock (CLOCK_BOOTTIME).
using Deadline = ContinuousClock::Instant;

Deadline deadlineAfter(Duration duration);

// A connection to the socket at `path`, blocking; -1 when the path is too long for a socket
// address or nothing listens there.
int connect(const std::filesystem::path& path);

// One request frame (ConsoleRequest) from a non-blocking socket, header line and newline
// included, without anything the peer sent after it. None when the deadline passes, the peer
// closes early, the header is longer than `headerLimit`, unreadable or gives a length outside
// 0…ConsoleRequest::bodyLimit, or reading fails. Throws CancellationError when the task is
// cancelled.
std::optional<Bytes> readMessage(int fd, std::size_t headerLimit, Deadline deadline);

// Everything the peer sends until it closes, at most `limit` bytes; none when the deadline passes
// first, reading fails or the peer sends more than `limit`.
std::optional<Bytes> readToEnd(int fd, std::size_t limit, Deadline deadline);

// Writes every byte to a non-blocking socket, waiting for room until the deadline; false when
// the deadline passes first, the peer has gone or writing fails. Never raises SIGPIPE.
bool writeAll(const Bytes& bytes, int fd, Deadline deadline);

// Whether `fd` became ready for `events` (POLLIN or POLLOUT) before the deadline; a hang-up or
// error counts as ready, so the following read or write reports it.
bool wait(short events, int fd, Deadline deadline);

// Whether two secrets are the same bytes, looking at every byte whatever the first difference.
bool same(std::string_view left, std::string_view right);

}  // namespace kestrow::ConsoleSocketIO
