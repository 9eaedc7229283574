#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <stop_token>

namespace kestrow {

// Time for the interface's coroutines: debounces, retries, animations' waits. Injected, so
// tests drive a manual clock of their own (tests/support) instead of waiting. Main thread only.
//
// sleep() resumes the awaiting coroutine on the main thread once the duration has passed; a
// duration of zero or less does not suspend. When `stop` is stopped first the sleep ends early
// with CancellationError. When the coroutine frame waiting in a sleep is destroyed, the sleep is
// dropped and nothing is resumed. Wall-clock dates come from the model's WallClock, not from here.
class AwaitableClock {
public:
    using Instant = std::chrono::steady_clock::time_point;

    virtual ~AwaitableClock() = default;
    virtual Instant now() const = 0;
    virtual QCoro::Task<> sleep(std::chrono::nanoseconds duration, std::stop_token stop = {}) = 0;
};

// The application's clock: QTimer, never firing before the duration has passed.
class TimerAwaitableClock final : public AwaitableClock {
public:
    Instant now() const override;
    QCoro::Task<> sleep(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;
};

}  // namespace kestrow
