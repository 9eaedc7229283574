#include "Moorwick/FirstListWait.h"

#include "KestrowBase/Task.h"

namespace kestrow {

FirstListWait::FirstListWait(std::shared_ptr<AwaitableClock> clock, std::chrono::nanoseconds longest)
    : clock_(std::move(clock)), longest_(longest) {}

void FirstListWait::drawn() { drawn_.request_stop(); }

QCoro::Task<> FirstListWait::wait() {
    if (hasDrawn()) co_return;
    // Held by the wait, so that the clock outlives the sleep whoever owns this.
    const std::shared_ptr<AwaitableClock> clock = clock_;
    try {
        co_await clock->sleep(longest_, drawn_.get_token());
    } catch (const CancellationError&) {
        // Drawn before the time was up.
    }
}

}  // namespace kestrow
