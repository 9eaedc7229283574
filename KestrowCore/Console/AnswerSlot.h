#pragma once

#include "KestrowBase/ContinuousClock.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

namespace kestrow {

// Carries one answer from the phone console to the connection that waits for it. The first
// fill() decides, whether it brings an answer or the end of the budget; later ones change nothing.
class AnswerSlot {
public:
    void fill(std::optional<std::string> answer);
    bool isDone() const;
    // Blocks until the slot is filled or `budget` has passed on `clock`; the answer, or none when
    // the budget ran out first. Throws CancellationError when the current task is cancelled.
    std::optional<std::string> wait(Duration budget, const ContinuousClock& clock);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any filled_;
    bool done_ = false;
    std::optional<std::string> answer_;
};

}  // namespace kestrow
