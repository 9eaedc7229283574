#include "KestrowCore/Console/AnswerSlot.h"

#include "KestrowBase/Task.h"

namespace kestrow {

void AnswerSlot::fill(std::optional<std::string> answer) {
    {
        std::lock_guard lock(mutex_);
        if (done_) {
            return;
        }
        done_ = true;
        answer_ = std::move(answer);
    }
    filled_.notify_all();
}

bool AnswerSlot::isDone() const {
    std::lock_guard lock(mutex_);
    return done_;
}

std::optional<std::string> AnswerSlot::wait(Duration budget, const ContinuousClock& clock) {
    // The timer is a child of the waiting task and goes (cancelled and joined) before this returns.
    Task timer(
        [this, budget, &clock] {
            clock.sleep(budget);
            fill(std::nullopt);
        },
        "console.budget");
    std::unique_lock lock(mutex_);
    if (!filled_.wait(lock, Task::currentStopToken(), [this] { return done_; })) {
        throw CancellationError();
    }
    return answer_;
}

}  // namespace kestrow
