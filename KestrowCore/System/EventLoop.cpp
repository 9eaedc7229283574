/*
 * Drives descriptor sources and timers with poll, one turn per call of runOnce. A turn collects
 * the unsuspended sources, waits no longer than the earliest deadline allows, calls the ready
 * handlers and then runs the due timers. Handlers may change both maps during the turn, so it
 * keeps handles and copies across a call, not iterators.
 */
#include "KestrowCore/System/EventLoop.h"

#include "KestrowCore/System/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include <poll.h>

namespace kestrow {
namespace {

constexpr auto manualClockSlice = std::chrono::milliseconds(2);

}  // namespace

EventLoop::EventLoop(const ContinuousClock& clock)
    : clock_(clock), followsRealTime_(dynamic_cast<const SystemContinuousClock*>(&clock) != nullptr) {}

EventLoop::Handle EventLoop::watch(int fd, short events, std::function<void(short)> onReady) {
    // Sources and timers draw on one counter and no number is handed out twice, so a handle kept
    // too long matches nothing and removing, cancelling or suspending it does nothing.
    Handle handle = nextHandle_++;
    sources_.emplace(handle, Source{fd, events, std::move(onReady)});
    return handle;
}

void EventLoop::suspend(Handle source) {
    if (auto found = sources_.find(source); found != sources_.end()) {
        found->second.suspended = true;
    }
}

void EventLoop::resume(Handle source) {
    if (auto found = sources_.find(source); found != sources_.end()) {
        found->second.suspended = false;
    }
}

bool EventLoop::isSuspended(Handle source) const {
    auto found = sources_.find(source);
    return found != sources_.end() && found->second.suspended;
}

void EventLoop::remove(Handle source) {
    sources_.erase(source);
}

EventLoop::Handle EventLoop::schedule(Instant deadline, std::function<void()> action) {
    Handle handle = nextHandle_++;
    timers_.emplace(handle, Timer{deadline, std::move(action)});
    return handle;
}

EventLoop::Handle EventLoop::scheduleAfter(Duration delay, std::function<void()> action) {
    return schedule(now() + delay, std::move(action));
}

void EventLoop::cancel(Handle timer) {
    timers_.erase(timer);
}

bool EventLoop::hasWork() const {
    return !timers_.empty() ||
           std::any_of(sources_.begin(), sources_.end(), [](const auto& entry) { return !entry.second.suspended; });
}

std::optional<EventLoop::Instant> EventLoop::earliestDeadline() const {
    std::optional<Instant> earliest;
    // The map is ordered by handle, not by deadline, so every timer has to be looked at.
    for (const auto& [handle, timer] : timers_) {
        if (!earliest || timer.deadline < *earliest) {
            earliest = timer.deadline;
        }
    }
    return earliest;
}

int EventLoop::pollTimeout(std::optional<Instant> deadline) const {
    if (!deadline) {
        // Makes poll wait without limit: with no timer set, only a descriptor or a signal ends the
        // turn.
        return -1;
    }
    Duration left = *deadline - now();
    if (left <= Duration::zero()) {
        return 0;
    }
    if (!followsRealTime_) {
        left = std::min<Duration>(left, manualClockSlice);
    }
    // Rounded up, so that a turn never wakes just before its deadline and spins.
    auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    // With 1.2 ms left the wait is 2 ms. A wait too long for an int is cut to INT_MAX; that turn
    // then ends with no timer due and the next one waits for the rest.
    return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
}

void EventLoop::runOnce() {
    // Without this check, poll would get no descriptors and no timeout and would block for good.
    if (!hasWork()) {
        return;
    }
    std::vector<pollfd> descriptors;
    // Runs parallel to `descriptors`: handles[i] names the source behind descriptors[i]. The
    // descriptor number could not serve as the key, since two sources may watch the same one.
    std::vector<Handle> handles;
    for (const auto& [handle, source] : sources_) {
        if (!source.suspended) {
            descriptors.push_back({source.fd, source.events, 0});
            handles.push_back(handle);
        }
    }
    int ready = ::poll(descriptors.data(), descriptors.size(), pollTimeout(earliestDeadline()));
    // After EINTR `ready` is -1, so the handlers are skipped but due timers still run. Any other
    // error leaves the turn before its timers.
    if (ready < 0 && errno != EINTR) {
        throw SystemError("poll", std::nullopt, errno);
    }
    for (std::size_t index = 0; ready > 0 && index < descriptors.size(); ++index) {
        if (descriptors[index].revents == 0) {
            continue;
        }
        // An earlier handler of this turn may have removed or suspended this source.
        auto found = sources_.find(handles[index]);
        if (found == sources_.end() || found->second.suspended) {
            continue;
        }
        // Called through a copy, because a handler that removes its own source would otherwise
        // destroy the function while it runs.
        auto onReady = found->second.onReady;
        onReady(descriptors[index].revents);
    }
    runDueTimers();
}

void EventLoop::runDueTimers() {
    // The search starts afresh after each action, which may have added or cancelled timers. The
    // clock is read again too, so a timer set for a moment already reached runs in this same call;
    // an action that reschedules itself needs a delay above zero for the call to return.
    while (true) {
        Instant current = now();
        auto due = timers_.end();
        for (auto timer = timers_.begin(); timer != timers_.end(); ++timer) {
            // The strict comparison keeps the first one found on a tie: of timers 4 and 7 with the
            // same deadline, 4 runs first, as it was scheduled first.
            if (timer->second.deadline <= current && (due == timers_.end() || timer->second.deadline < due->second.deadline)) {
                due = timer;
            }
        }
        if (due == timers_.end()) {
            return;
        }
        auto action = std::move(due->second.action);
        // Erased before it runs, so an action that throws is not run again and one that cancels
        // its own handle does no harm.
        timers_.erase(due);
        action();
    }
}

}  // namespace kestrow
