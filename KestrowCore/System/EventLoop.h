#pragma once

#include "KestrowBase/ContinuousClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace kestrow {

// Descriptor sources and timers served by the one thread that drives the loop: the stand-in for
// a serial queue with its read, write and process sources. Sources are level-triggered, as poll
// is; every handler runs on the driving thread, one at a time, so what they share needs no lock.
// Handlers may add, suspend or remove any source or timer, themselves included. Not thread-safe:
// only the driving thread touches a loop. The loop never closes a descriptor.
class EventLoop {
public:
    using Instant = ContinuousClock::Instant;
    using Handle = std::uint64_t;

    // Deadlines are instants of `clock`, which must outlive the loop.
    explicit EventLoop(const ContinuousClock& clock);
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    const ContinuousClock& clock() const { return clock_; }
    Instant now() const { return clock_.now(); }

    // Calls `onReady` with poll's revents each time `fd` is ready for `events` (hang-ups and
    // errors included) until the source is removed. A suspended source is not waited for.
    Handle watch(int fd, short events, std::function<void(short revents)> onReady);
    void suspend(Handle source);
    void resume(Handle source);
    bool isSuspended(Handle source) const;
    void remove(Handle source);

    // Runs `action` once at `deadline` (at once, on the next turn, when it has passed).
    Handle schedule(Instant deadline, std::function<void()> action);
    Handle scheduleAfter(Duration delay, std::function<void()> action);
    void cancel(Handle timer);

    // Whether anything is left to wait for: an active source or a timer.
    bool hasWork() const;

    // One turn: waits until a source is ready or the earliest timer is due, then runs the ready
    // sources' handlers and every timer that is due, earliest first. Returns at once when
    // nothing is left to wait for. A signal interrupting the wait just ends the turn.
    void runOnce();

private:
    struct Source {
        int fd;
        short events;
        std::function<void(short)> onReady;
        bool suspended = false;
    };
    struct Timer {
        Instant deadline;
        std::function<void()> action;
    };

    std::optional<Instant> earliestDeadline() const;
    int pollTimeout(std::optional<Instant> deadline) const;
    void runDueTimers();

    const ContinuousClock& clock_;
    // A clock other than the computer's (a test's manual clock) can jump at any moment without
    // anything to wait on; its deadlines are looked at again every few milliseconds.
    const bool followsRealTime_;
    Handle nextHandle_ = 1;
    std::map<Handle, Source> sources_;
    std::map<Handle, Timer> timers_;
};

}  // namespace kestrow
