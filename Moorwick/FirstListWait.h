#pragma once

#include "KestrowUI/Base/AwaitableClock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stop_token>

namespace kestrow {

// What the first index pass waits for: a window's list having drawn the store's first list, or
// a bounded while when none does (a window kept hidden, a folded list). The pass's reads and
// writes, and the lists' fetches its writes set off, then do not compete with that first list.
// Main thread only.
class FirstListWait {
public:
    // Long enough for a loaded machine's first list, short enough that a list never drawn holds
    // the indexing back only a little.
    static constexpr std::chrono::milliseconds longestWait{1000};

    explicit FirstListWait(std::shared_ptr<AwaitableClock> clock,
                           std::chrono::nanoseconds longest = longestWait);

    // A window's list has drawn the store's first list; a wait under way ends.
    void drawn();
    bool hasDrawn() const { return drawn_.stop_requested(); }
    // Returns once drawn() has been called, or `longest` after it began.
    QCoro::Task<> wait();

private:
    std::shared_ptr<AwaitableClock> clock_;
    std::chrono::nanoseconds longest_;
    std::stop_source drawn_;
};

}  // namespace kestrow
