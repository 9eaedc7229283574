#include "KestrowUI/Base/ClockedRedraw.h"

#include "KestrowUI/Base/AwaitableClock.h"

namespace kestrow {

void ClockedRedraw::start(AwaitableClock& clock, Wait untilNext, std::function<void()> redraw, std::string name) {
    stop();
    untilNext_ = std::move(untilNext);
    redraw_ = std::move(redraw);
    AwaitableClock* timer = &clock;
    task_ = UITask([this, timer](std::stop_token stop) { return loop(timer, stop); }, std::move(name));
}

// Only `this` crosses the waits; a dropped task wakes with CancellationError and touches nothing.
QCoro::Task<> ClockedRedraw::loop(AwaitableClock* clock, std::stop_token stop) {
    while (!stop.stop_requested()) {
        const auto wait = untilNext_();
        co_await clock->sleep(wait, stop);
        if (stop.stop_requested()) co_return;
        redraw_();
    }
}

std::chrono::nanoseconds ClockedRedraw::untilNextMinute(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto intoMinute = duration_cast<milliseconds>(now.time_since_epoch() % minutes(1));
    // A little past the turn, so the redraw reads the new minute.
    return minutes(1) - intoMinute + milliseconds(5);
}

}  // namespace kestrow
