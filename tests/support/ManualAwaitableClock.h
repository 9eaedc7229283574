#pragma once

#include "KestrowUI/Base/AwaitableClock.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

namespace kestrow {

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
