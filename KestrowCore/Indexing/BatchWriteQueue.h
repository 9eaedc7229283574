#pragma once

#include "KestrowBase/Task.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowModel/IngestionStore.h"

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
// caller goes on reading. Whenever the writer is free it takes the batch at the head with the
// batches of the same instance right behind it, up to as many as it writes together, and writes
// them in one transaction. So a writer that waits for the reads writes each batch as it comes,
// and one that the reads wait for writes together what was read during its last write: it never
// sits idle while a batch waits, and its transactions grow as far as the reads outrun it.
//
// Batches after the first may have been read from cursors their earlier batches left (taken as
// known before those were written). So once a write of an instance is not taken, or the writer
// is cancelled before a batch is written, every later batch of that instance is dropped and the
// instance is answered by finish(): its cursors are not what the store holds.
//
// What a write is done with is let go of by the caller's thread, in its next hand() or in
// finish(), not by the writer: freeing a write's pages takes about as long as reading a page,
// and the writer would otherwise spend it between its transactions.
class BatchWriteQueue {
public:
    using Entry = ProviderRegistry::Entry;
    // Writes the batches of one entry in one transaction; true when the store took them.
    // `remembered`: the caller took the last batch's cursors as known before handing it over.
    // What the write leaves in `batches` is let go of on the caller's thread.
    using Write = std::function<bool(std::vector<ResolvedBatch>& batches, const Entry& entry, bool remembered)>;

    // The writer, a task named `name`, is a child of the calling task: cancelling the caller ends
    // it after its write. `mostWaiting`: hand() waits while this many batches wait to be written.
    BatchWriteQueue(Write write, std::size_t mostWrittenTogether, std::size_t mostWaiting, const std::string& name);
    ~BatchWriteQueue();
    BatchWriteQueue(const BatchWriteQueue&) = delete;
    BatchWriteQueue& operator=(const BatchWriteQueue&) = delete;

    // Queues a batch of `entry`. False when it was dropped (an earlier batch of the instance was
    // not written, or the calling task is cancelled): the caller reads no further for it.
    bool hand(const Entry& entry, ResolvedBatch batch, bool remembered);
    // Waits until every batch handed over is written or dropped, and ends the writer. Answers
    // the instances some of whose batches were not written.
    std::unordered_set<ProviderInstance> finish();

private:
    struct Handed {
        Entry entry;
        ResolvedBatch batch;
        bool remembered = false;
    };
    struct Taken {
        Entry entry;
        std::vector<ResolvedBatch> batches;
        bool remembered = false;
    };

    void runWriter();
    // The head's batches that are written together; none once closed and empty, or cancelled.
    std::optional<Taken> takeLocked();
    void dropLocked(const ProviderInstance& instance);

    const Write write_;
    const std::size_t mostWrittenTogether_;
    const std::size_t mostWaiting_;

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Handed> waiting_;
    // Batches written, to be let go of outside the lock by the thread that hands batches over.
    std::vector<std::vector<ResolvedBatch>> written_;
    std::unordered_set<ProviderInstance> dropped_;
    bool closed_ = false;
    std::optional<Task> writer_;
};

}  // namespace kestrow
