/*
 * Blocks the calling thread until a descriptor is ready, a time-out passes or the current task is
 * cancelled. Both public functions go through waitFor, which fixes one deadline at the start and
 * polls the descriptor together with the task's cancellation descriptor. Readiness gives true and
 * a time-out false; cancellation and poll errors throw.
 */
#include "KestrowBase/Wait.h"

#include "KestrowBase/Task.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>

#include <poll.h>

namespace kestrow {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

// Far enough to mean "no time-out" in practice and near enough that adding it to now never
// overflows.
constexpr Duration longestTimeout = std::chrono::hours(24 * 365 * 100);

std::optional<Deadline> deadlineAfter(std::optional<Duration> timeout) {
    if (!timeout) {
        return std::nullopt;
    }
    // A negative time-out becomes zero, which still polls once without blocking.
    Duration bounded = std::clamp(*timeout, Duration::zero(), longestTimeout);
    return std::chrono::steady_clock::now() + bounded;
}

// poll()'s time-out in milliseconds, rounded up so a wait never ends before its deadline.
int pollTimeoutUntil(std::optional<Deadline> deadline) {
    if (!deadline) {
        return -1;
    }
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) {
        return 0;
    }
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
}

bool waitFor(int fd, short events, std::optional<Duration> timeout, const char* operation) {
    Task::checkCancellation();
    auto deadline = deadlineAfter(timeout);
    pollfd descriptors[2] = {{fd, events, 0}, {Task::currentCancellationFd(), POLLIN, 0}};
    nfds_t count = descriptors[1].fd >= 0 ? 2 : 1;
    while (true) {
        int ready = ::poll(descriptors, count, pollTimeoutUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), operation);
        }
        // Looked at before readiness, so cancellation wins when both show up in the same poll.
        if (count == 2 && descriptors[1].revents != 0) {
            throw CancellationError();
        }
        if (ready == 0) {
            // One poll lasts at most INT_MAX milliseconds, about 24.8 days, so a zero result can
            // come before a longer deadline; the loop then polls again for what is left.
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                return false;
            }
            continue;
        }
        if (descriptors[0].revents & POLLNVAL) {
            throw std::system_error(EBADF, std::generic_category(), operation);
        }
        // poll also reports POLLERR and POLLHUP unasked; they count as ready, leaving the caller's
        // next read or write to meet the condition.
        return true;
    }
}

}  // namespace

bool waitReadable(int fd, std::optional<Duration> timeout) {
    return waitFor(fd, POLLIN, timeout, "waitReadable");
}

bool waitWritable(int fd, std::optional<Duration> timeout) {
    return waitFor(fd, POLLOUT, timeout, "waitWritable");
}

}  // namespace kestrow
