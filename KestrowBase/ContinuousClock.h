#pragma once

#include "KestrowBase/Time.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>

namespace kestrow {

// Time for intervals, deadlines and sleeps: it only moves forward and keeps counting while the
// computer is suspended. Sleeps throw CancellationError as soon as the current task is
// cancelled, also when it already was before the sleep began.
class ContinuousClock {
public:
    // The time line the instants of a continuous clock lie on.
    struct Timeline {
        using duration = Duration;
        using rep = Duration::rep;
        using period = Duration::period;
        using time_point = std::chrono::time_point<Timeline, Duration>;
        static constexpr bool is_steady = true;
    };
    using Instant = Timeline::time_point;

    virtual ~ContinuousClock() = default;

    virtual Instant now() const = 0;
    virtual void sleep(Duration duration) const = 0;
    virtual void sleepUntil(Instant deadline) const = 0;
};

// The computer's continuous clock: CLOCK_BOOTTIME.
class SystemContinuousClock final : public ContinuousClock {
public:
    Instant now() const override;
    void sleep(Duration duration) const override;
    void sleepUntil(Instant deadline) const override;
};

// A clock for tests: its time moves only through advance(), which wakes every sleeper whose
// deadline it reaches. waitForSleepers() lets a test wait until the code under test sleeps,
// so nothing depends on real timing.
class ManualContinuousClock final : public ContinuousClock {
public:
    explicit ManualContinuousClock(Instant start = Instant{});

    Instant now() const override;
    void sleep(Duration duration) const override;
    void sleepUntil(Instant deadline) const override;

    void advance(Duration duration);
    // Blocks until at least `count` threads sleep on this clock. Throws std::runtime_error
    // after `patience` of real time, so a test whose subject never sleeps fails instead of hanging.
    void waitForSleepers(std::size_t count, Duration patience = std::chrono::seconds(10)) const;
    std::size_t sleeperCount() const;

private:
    struct Sleeper {
        Instant deadline;
        bool woken = false;
    };

    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    Instant now_;
    // Sleepers leave this list when advance() wakes them, so the count is exact the moment
    // advance() returns, before the woken threads have run.
    mutable std::list<Sleeper*> sleepers_;
};

}  // namespace kestrow
