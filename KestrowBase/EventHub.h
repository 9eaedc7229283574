#pragma once

#include "KestrowBase/Stream.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrow {

// Broadcasts events to every current subscriber, each through its own stream. A subscriber sees
// the events posted after it subscribed, in posting order; nothing is replayed. Its entry leaves
// the table when its stream ends (the consumer drops it, is cancelled or reads to the end).
// Posting copies the table and yields outside the hub's lock, so a slow or ending subscriber
// never holds up the others or the hub. Destroying the hub finishes every subscriber's stream.
// Nothing here blocks: posting never waits for a subscriber (a full bounded stream drops by its
// policy); only the subscriber's own next() waits.
template <class T>
class EventHub {
public:
    EventHub() = default;
    EventHub(const EventHub&) = delete;
    EventHub& operator=(const EventHub&) = delete;

    Stream<T> subscribe(StreamBuffering buffering = StreamBuffering::unbounded()) {
        auto [stream, continuation] = Stream<T>::make(buffering);
        std::uint64_t identifier = table_->add(continuation);
        continuation.setOnTermination([table = std::weak_ptr<Table>(table_), identifier] {
            if (auto alive = table.lock()) {
                alive->remove(identifier);
            }
        });
        return std::move(stream);
    }

    void post(const T& event) {
        // A subscriber that has just gone refuses the event; its handler removes it.
        for (auto& entry : table_->snapshot()) {
            entry.second.yield(event);
        }
    }

    // Finishes every subscriber's stream (each ends after what it has buffered) and forgets them.
    void finishAll() {
        for (auto& entry : table_->takeAll()) {
            entry.second.finish();
        }
    }

    std::size_t subscriberCount() const { return table_->count(); }

private:
    using Continuation = typename Stream<T>::Continuation;
    using Entries = std::vector<std::pair<std::uint64_t, Continuation>>;

    // Kept apart from the hub so that a termination handler running after the hub has gone
    // finds nothing instead of a destroyed lock.
    class Table {
    public:
        std::uint64_t add(Continuation continuation) {
            std::lock_guard lock(mutex_);
            std::uint64_t identifier = nextIdentifier_++;
            continuations_.emplace(identifier, std::move(continuation));
            return identifier;
        }

        void remove(std::uint64_t identifier) {
            Continuation removed;
            std::lock_guard lock(mutex_);
            auto entry = continuations_.find(identifier);
            if (entry != continuations_.end()) {
                removed = std::move(entry->second);
                continuations_.erase(entry);
            }
        }

        Entries snapshot() const {
            std::lock_guard lock(mutex_);
            return Entries(continuations_.begin(), continuations_.end());
        }

        Entries takeAll() {
            std::lock_guard lock(mutex_);
            Entries taken(continuations_.begin(), continuations_.end());
            continuations_.clear();
            return taken;
        }

        std::size_t count() const {
            std::lock_guard lock(mutex_);
            return continuations_.size();
        }

    private:
        mutable std::mutex mutex_;
        std::uint64_t nextIdentifier_ = 1;
        std::map<std::uint64_t, Continuation> continuations_;
    };

    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace kestrow
