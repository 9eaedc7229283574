#pragma once

#include "KestrowUI/Base/UITask.h"

#include <chrono>
#include <functional>
#include <string>

namespace kestrow {

class AwaitableClock;

// A view's redraws on the window's awaitable clock, so tests move them with the manual clock:
// after each wait `untilNext` names, `redraw` runs, until stopped or dropped. The clock must
// outlive it (the window's clock outlives its views). Main thread only.
class ClockedRedraw {
public:
    using Wait = std::function<std::chrono::nanoseconds()>;

    ClockedRedraw() = default;
    ClockedRedraw(const ClockedRedraw&) = delete;
    ClockedRedraw& operator=(const ClockedRedraw&) = delete;

    // Replaces any redraws under way.
    void start(AwaitableClock& clock, Wait untilNext, std::function<void()> redraw, std::string name);
    void stop() { task_ = UITask(); }
    bool isRunning() const { return !task_.isFinished(); }

    // The wait until just past the next full minute of `now` (a wall-clock date's seconds).
    static std::chrono::nanoseconds untilNextMinute(std::chrono::system_clock::time_point now);

private:
    QCoro::Task<> loop(AwaitableClock* clock, std::stop_token stop);

    Wait untilNext_;
    std::function<void()> redraw_;
    UITask task_;
};

}  // namespace kestrow
