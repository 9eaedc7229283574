/*
 * Lets blocked callers share batches of folder listings. list adds a waiter and starts a drain if
 * none runs; the drain sleeps once, then takes batches, sends them without holding the lock and
 * answers through each waiter's promise. mutex_ guards waiting_, isDraining_ and drain_, and every
 * waiter must be answered exactly once, by the drain or by the destructor.
 */
#include "KestrowCore/Remote/ListingQueue.h"

#include "KestrowBase/Required.h"

#include "KestrowModel/ProjectFileError.h"

#include <algorithm>

namespace kestrow {

ListingQueue::ListingQueue(Duration gather, std::int64_t batch, std::shared_ptr<const ContinuousClock> clock, Send send)
    : gather_(gather),
      batch_(static_cast<std::size_t>(std::max<std::int64_t>(batch, 1))),
      clock_(required(std::move(clock), "a listing queue", "its continuous clock")),
      send_(required(std::move(send), "a listing queue", "its sender")) {}

ListingQueue::~ListingQueue() {
    std::optional<Task> drain;
    {
        std::lock_guard lock(mutex_);
        // The task is taken out under the lock but ended outside it, since drain needs the same
        // mutex to finish.
        drain = std::move(drain_);
    }
    drain.reset();
    // A drain cancelled in its round leaves waiters that nobody will answer.
    for (Waiter& waiter : waiting_) waiter.promise->set_exception(std::make_exception_ptr(CancellationError{}));
}

FolderListing ListingQueue::list(const ListingAsk& ask) {
    auto promise = std::make_shared<std::promise<FolderListing>>();
    std::future<FolderListing> answer = promise->get_future();
    std::optional<Task> finished;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back({ask, promise});
        // Adding the waiter and reading isDraining_ under one lock ensures that either the running
        // drain sees this ask or a new drain starts for it.
        if (!isDraining_) {
            isDraining_ = true;
            finished = std::move(drain_);
            drain_.emplace(Task::unparented([this] { drain(); }, "listings"));
        }
    }
    // The drain that ended before this one; its thread is done or about to be.
    finished.reset();
    // Blocks until the promise is answered, and rethrows an exception set on it.
    return answer.get();
}

std::size_t ListingQueue::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void ListingQueue::drain() {
    try {
        clock_->sleep(gather_);
    } catch (const CancellationError&) {
        // Cut short counts as slept.
    }
    while (true) {
        auto [asks, taken] = nextBatch();
        if (asks.empty()) return;
        Answer answer;
        try {
            // A cancellation that cut the sleep short shows up here, before anything is sent, and
            // goes to the waiters like any failed send.
            Task::checkCancellation();
            answer = send_(asks);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            for (Waiter& waiter : taken) waiter.promise->set_exception(error);
            // Callers who came during the send fail with the batch, as this drain ends here.
            // Clearing isDraining_ under the same lock lets the next caller start a new one.
            std::lock_guard lock(mutex_);
            for (Waiter& waiter : waiting_) waiter.promise->set_exception(error);
            waiting_.clear();
            isDraining_ = false;
            return;
        }
        for (auto waiter = taken.begin(); waiter != taken.end(); ++waiter) {
            const auto found = answer.find(waiter->ask);
            if (found == answer.end()) {
                waiter->promise->set_exception(
                    std::make_exception_ptr(ProjectFileError::failed("the folder's listing did not come back")));
            } else if (auto* listing = std::get_if<FolderListing>(&found->second)) {
                // The last caller of a folder takes its listing as it is; those before it, copies.
                const bool isLast = std::none_of(waiter + 1, taken.end(), [&](const Waiter& later) { return later.ask == waiter->ask; });
                if (isLast) {
                    waiter->promise->set_value(std::move(*listing));
                } else {
                    waiter->promise->set_value(*listing);
                }
            } else {
                waiter->promise->set_exception(std::get<std::exception_ptr>(found->second));
            }
        }
    }
}

// With a batch of 2 and waiters for A, B, A, C, the asks are A and B, all three of their waiters
// are taken, and C stays for the next round.
std::pair<std::vector<ListingAsk>, std::vector<ListingQueue::Waiter>> ListingQueue::nextBatch() {
    std::lock_guard lock(mutex_);
    std::vector<ListingAsk> asks;
    for (const Waiter& waiter : waiting_) {
        if (asks.size() < batch_ && std::find(asks.begin(), asks.end(), waiter.ask) == asks.end()) {
            asks.push_back(waiter.ask);
        }
    }
    if (asks.empty()) {
        // Must happen under the same lock that found nobody waiting; otherwise a caller could join
        // a drain that is about to return.
        isDraining_ = false;
        return {};
    }
    std::vector<Waiter> taken, left;
    for (Waiter& waiter : waiting_) {
        (std::find(asks.begin(), asks.end(), waiter.ask) != asks.end() ? taken : left).push_back(std::move(waiter));
    }
    waiting_ = std::move(left);
    return {std::move(asks), std::move(taken)};
}

}  // namespace kestrow
