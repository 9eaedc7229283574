/*
 * Passes batches from the calling thread to one writer task through a bounded deque, with one
 * mutex and one condition variable serving both directions. hand() blocks while the deque is full;
 * runWriter() sleeps while it is empty, takes a run from its head and writes it with the mutex
 * released. A write that is not taken marks its instance, and hand() then turns away further
 * batches of it. finish() closes the queue, waits for the writer and returns the marked instances.
 */
#include "KestrowCore/Indexing/BatchWriteQueue.h"

#include <algorithm>

namespace kestrow {

// Both limits are raised to at least 1: with 0 waiting, hand() would never find room, and with 0
// written together, takeLocked() would return an empty run and leave the head in place.
BatchWriteQueue::BatchWriteQueue(Write write, std::size_t mostWrittenTogether, std::size_t mostWaiting,
                                 const std::string& name)
    : write_(std::move(write)),
      mostWrittenTogether_(std::max<std::size_t>(1, mostWrittenTogether)),
      mostWaiting_(std::max<std::size_t>(1, mostWaiting)) {
    writer_.emplace([this] { runWriter(); }, name);
}

BatchWriteQueue::~BatchWriteQueue() { finish(); }

bool BatchWriteQueue::hand(const Entry& entry, ResolvedBatch batch, bool remembered) {
    std::vector<std::vector<ResolvedBatch>> written;  // let go of once the lock is released
    std::unique_lock lock(mutex_);
    written.swap(written_);
    const auto refused = [&] { return closed_ || dropped_.contains(entry.instance); };
    changed_.wait(lock, Task::currentStopToken(), [&] { return waiting_.size() < mostWaiting_ || refused(); });
    // Only the mark is set here; batches of the instance that already wait stay in the deque.
    if (refused() || Task::isCancelled()) {
        // Its cursors may already have been taken as known.
        dropped_.insert(entry.instance);
        return false;
    }
    waiting_.push_back({entry, std::move(batch), remembered});
    changed_.notify_all();
    return true;
}

std::unordered_set<ProviderInstance> BatchWriteQueue::finish() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        changed_.notify_all();
    }
    // takeLocked() does not look at closed_, so the writer still empties the deque first. The
    // mutex must be free here because the writer locks it for each take.
    if (writer_) writer_->wait();
    std::vector<std::vector<ResolvedBatch>> written;
    std::lock_guard lock(mutex_);
    written.swap(written_);
    return dropped_;
}

void BatchWriteQueue::runWriter() {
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
            changed_.wait(lock, Task::currentStopToken(), [this] { return closed_ || !waiting_.empty(); });
            taken = takeLocked();
            if (!taken) return;
            changed_.notify_all();  // room for the reader
        }
        bool stored = false;
        try {
            stored = write_(taken->batches, taken->entry, taken->remembered);
        } catch (const CancellationError&) {
        }
        std::lock_guard lock(mutex_);
        written_.push_back(std::move(taken->batches));
        if (!stored) {
            dropLocked(taken->entry.instance);
            changed_.notify_all();
        }
    }
}

std::optional<BatchWriteQueue::Taken> BatchWriteQueue::takeLocked() {
    if (waiting_.empty() || Task::isCancelled()) return std::nullopt;
    Taken taken{waiting_.front().entry, {}, false};
    // With a limit of 3 and waiting generations 7, 7, 8, 7, the runs are {7, 7}, {8}, {7}: a run
    // stops at the first other generation, which keeps the order of handing over.
    while (!waiting_.empty() && taken.batches.size() < mostWrittenTogether_ &&
           waiting_.front().entry.generation == taken.entry.generation) {
        taken.remembered = waiting_.front().remembered;
        taken.batches.push_back(std::move(waiting_.front().batch));
        waiting_.pop_front();
    }
    return taken;
}

void BatchWriteQueue::dropLocked(const ProviderInstance& instance) {
    std::erase_if(waiting_, [&](const Handed& handed) { return handed.entry.instance == instance; });
    dropped_.insert(instance);
}

}  // namespace kestrow
