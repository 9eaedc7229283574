#pragma once

#include <QCoro/QCoroTask>

#include <chrono>
#include <coroutine>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

class QTimer;

namespace kestrow {

// Time for the interface's coroutines: debounces, retries, animations' waits. Injected, so
// tests drive a ManualAwaitableClock instead of waiting. Main thread only.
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

// A clock for tests: time moves only through advance(), which resumes, in the order of their
// deadlines and before it returns, every sleeper whose deadline it reaches. It must outlive the
// coroutines sleeping on it.
class ManualAwaitableClock final : public AwaitableClock {
public:
    explicit ManualAwaitableClock(Instant start = Instant{});
    ~ManualAwaitableClock() override;
    ManualAwaitableClock(const ManualAwaitableClock&) = delete;
    ManualAwaitableClock& operator=(const ManualAwaitableClock&) = delete;

    Instant now() const override;
    QCoro::Task<> sleep(std::chrono::nanoseconds duration, std::stop_token stop = {}) override;

    void advance(std::chrono::nanoseconds duration);
    // How many coroutines sleep on this clock now.
    std::size_t sleepers() const;
    // Runs the event loop until at least `count` coroutines sleep on this clock; false when
    // `patience` of real time passes first.
    bool waitForSleepers(std::size_t count, std::chrono::milliseconds patience = std::chrono::seconds(10));

    struct Sleeper;

private:
    Instant now_;
    std::vector<std::shared_ptr<Sleeper>> sleepers_;
};

}  // namespace kestrow
