#pragma once

#include "KestrowBase/Task.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace kestrow {

// Writes batches in the order they are handed over, on a writer thread of its own, while the
// caller goes on reading. The writer takes the batch at the head with the batches of the same
// instance right behind it and writes them together: as soon as they are as many as it writes
// together, or the caller has released them (no more of them are coming for now). A write's
// cost is mostly per transaction, so it waits for a full one rather than write each batch alone.
//
// Batches after the first may have been read from cursors their earlier batches left (taken as
// known before those were written). So once a write of an instance is not taken, or the writer
// is cancelled before a batch is written, every later batch of that instance is dropped and the
// instance is answered by finish(): its cursors are not what the store holds.
class BatchWriteQueue {
public:
    using Entry = ProviderRegistry::Entry;
    // Writes the batches of one entry in one transaction; true when the store took them.
    // `remembered`: the caller took the last batch's cursors as known before handing it over.
    using Write = std::function<bool(std::vector<DiscoveryBatch> batches, const Entry& entry, bool remembered)>;

    // The writer, a task named `name`, is a child of the calling task: cancelling the caller ends
    // it after its write. `mostWaiting`: hand() waits while this many batches wait to be written.
    BatchWriteQueue(Write write, std::size_t mostWrittenTogether, std::size_t mostWaiting, const std::string& name);
    ~BatchWriteQueue();
    BatchWriteQueue(const BatchWriteQueue&) = delete;
    BatchWriteQueue& operator=(const BatchWriteQueue&) = delete;

    // Queues a batch of `entry`. False when it was dropped (an earlier batch of the instance was
    // not written, or the calling task is cancelled): the caller reads no further for it.
    bool hand(const Entry& entry, DiscoveryBatch batch, bool remembered);
    // No batch follows those handed over so far for a while: the writer writes them even where
    // they are fewer than it writes together.
    void release();
    // Waits until every batch handed over is written or dropped, and ends the writer. Answers
    // the instances some of whose batches were not written.
    std::unordered_set<ProviderInstance> finish();

private:
    struct Handed {
        Entry entry;
        DiscoveryBatch batch;
        bool remembered = false;
        bool released = false;
    };
    struct Taken {
        Entry entry;
        std::vector<DiscoveryBatch> batches;
        bool remembered = false;
    };

    void runWriter();
    // Whether the head's batches are written now (see the class).
    bool writable() const;
    // The head's batches that are written together; none once closed and empty, or cancelled.
    std::optional<Taken> takeLocked();
    void dropLocked(const ProviderInstance& instance);

    const Write write_;
    const std::size_t mostWrittenTogether_;
    const std::size_t mostWaiting_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Handed> waiting_;
    std::unordered_set<ProviderInstance> dropped_;
    bool closed_ = false;
    std::optional<Task> writer_;
};

// Defined here rather than in a source file of its own: the library compiles its sources in
// batches, and one more source regroups them all.

inline BatchWriteQueue::BatchWriteQueue(Write write, std::size_t mostWrittenTogether, std::size_t mostWaiting,
                                        const std::string& name)
    : write_(std::move(write)),
      mostWrittenTogether_(std::max<std::size_t>(1, mostWrittenTogether)),
      mostWaiting_(std::max<std::size_t>(1, mostWaiting)) {
    writer_.emplace([this] { runWriter(); }, name);
}

inline BatchWriteQueue::~BatchWriteQueue() { finish(); }

inline bool BatchWriteQueue::hand(const Entry& entry, DiscoveryBatch batch, bool remembered) {
    std::unique_lock lock(mutex_);
    const auto refused = [&] { return closed_ || dropped_.contains(entry.instance); };
    changed_.wait(lock, Task::currentStopToken(), [&] { return waiting_.size() < mostWaiting_ || refused(); });
    if (refused() || Task::isCancelled()) {
        // Its cursors may already have been taken as known.
        dropped_.insert(entry.instance);
        return false;
    }
    waiting_.push_back({entry, std::move(batch), remembered});
    changed_.notify_all();
    return true;
}

inline void BatchWriteQueue::release() {
    std::lock_guard lock(mutex_);
    for (auto& handed : waiting_) handed.released = true;
    changed_.notify_all();
}

inline std::unordered_set<ProviderInstance> BatchWriteQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    if (writer_) writer_->wait();
    std::lock_guard lock(mutex_);
    return dropped_;
}

inline void BatchWriteQueue::runWriter() {
    // However the writer ends, what it leaves unwritten is dropped and no hand() waits for it.
    struct Ending {
        BatchWriteQueue& queue;
        ~Ending() {
            std::lock_guard lock(queue.mutex_);
            while (!queue.waiting_.empty()) queue.dropLocked(queue.waiting_.front().entry.instance);
            queue.closed_ = true;
            queue.changed_.notify_all();
        }
    } ending{*this};
    while (true) {
        std::optional<Taken> taken;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, Task::currentStopToken(), [this] { return closed_ || writable(); });
            taken = takeLocked();
            if (!taken) return;
            changed_.notify_all();  // room for the reader
        }
        bool stored = false;
        try {
            stored = write_(std::move(taken->batches), taken->entry, taken->remembered);
        } catch (const CancellationError&) {
        }
        if (!stored) {
            std::lock_guard lock(mutex_);
            dropLocked(taken->entry.instance);
            changed_.notify_all();
        }
    }
}

inline bool BatchWriteQueue::writable() const {
    if (waiting_.empty()) return false;
    if (waiting_.front().released) return true;
    std::size_t run = 0;
    for (const auto& handed : waiting_) {
        if (handed.entry.generation != waiting_.front().entry.generation) break;
        if (++run == mostWrittenTogether_) return true;
    }
    return false;
}

inline std::optional<BatchWriteQueue::Taken> BatchWriteQueue::takeLocked() {
    if (waiting_.empty() || Task::isCancelled()) return std::nullopt;
    Taken taken{waiting_.front().entry, {}, false};
    while (!waiting_.empty() && taken.batches.size() < mostWrittenTogether_ &&
           waiting_.front().entry.generation == taken.entry.generation) {
        taken.remembered = waiting_.front().remembered;
        taken.batches.push_back(std::move(waiting_.front().batch));
        waiting_.pop_front();
    }
    return taken;
}

inline void BatchWriteQueue::dropLocked(const ProviderInstance& instance) {
    std::erase_if(waiting_, [&](const Handed& handed) { return handed.entry.instance == instance; });
    dropped_.insert(instance);
}

}  // namespace kestrow
