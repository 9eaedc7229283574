#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Remote/ListingAsk.h"
#include "KestrowModel/FolderListing.h"

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

namespace kestrow {

// Gathers one machine's folder listings for a moment and has them sent as one script: a drain
// sleeps `gather` once, then sends up to `batch` distinct asks at a time (equal asks share one
// entry and one answer) until nobody waits, with no pause between rounds. The caller blocks
// until its ask's answer came back; its own cancellation does not end the wait.
class ListingQueue {
public:
    using Result = std::variant<FolderListing, std::exception_ptr>;
    using Answer = std::map<ListingAsk, Result>;
    // Answers every ask it is given, failures included; never throws.
    using Send = std::function<Answer(const std::vector<ListingAsk>&)>;

    ListingQueue(Duration gather, std::int64_t batch, std::shared_ptr<const ContinuousClock> clock, Send send);
    // Cancels a drain under way; its waiters get the cancellation.
    ~ListingQueue();
    ListingQueue(const ListingQueue&) = delete;
    ListingQueue& operator=(const ListingQueue&) = delete;

    // Throws the error the answer holds for the ask.
    FolderListing list(const ListingAsk& ask);
    // Callers whose ask has not been taken into a batch yet.
    std::size_t waitingCount() const;

private:
    struct Waiter {
        ListingAsk ask;
        std::shared_ptr<std::promise<FolderListing>> promise;
    };

    void drain();
    // The next batch's asks and the waiters taken for them; none left means the drain ends.
    std::pair<std::vector<ListingAsk>, std::vector<Waiter>> nextBatch();

    const Duration gather_;
    const std::size_t batch_;
    const std::shared_ptr<const ContinuousClock> clock_;
    const Send send_;
    mutable std::mutex mutex_;
    std::vector<Waiter> waiting_;
    bool isDraining_ = false;
    std::optional<Task> drain_;
};

}  // namespace kestrow
