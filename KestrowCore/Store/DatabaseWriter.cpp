/*
 * Runs transactions, puts writes in arrival order and tells observers what each commit changed.
 * FifoLock hands out numbered turns, and the transaction runners commit the body's work or roll it
 * back and rethrow. After a commit that changed something, the observers are called on the writing
 * thread, while the pool or queue still holds the write turn.
 */
#include "KestrowCore/Store/DatabaseWriter.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>

namespace kestrow {

void FifoLock::lock() {
    std::unique_lock lock(mutex_);
    // Waiting would never end here: the turn comes only after this same thread unlocks.
    if (holder_ == std::this_thread::get_id()) {
        throw DatabaseError(SQLITE_MISUSE, "a write transaction was started inside another one on the same thread");
    }
    const std::uint64_t ticket = nextTicket_++;
    // A ticket whose turn has come is taken even if the task is cancelled just then. Otherwise it
    // is left in abandoned_ for unlock() to pass over.
    if (!turn_.wait(lock, Task::currentStopToken(), [&] { return serving_ == ticket; })) {
        abandoned_.insert(ticket);
        throw CancellationError();
    }
    holder_ = std::this_thread::get_id();
}

void FifoLock::unlock() {
    {
        std::lock_guard lock(mutex_);
        holder_ = std::thread::id();
        // With ticket 3 served and 4 and 5 given up, this moves on to 6. Everyone is woken because
        // each waiter looks for its own number.
        ++serving_;
        while (abandoned_.erase(serving_) > 0) ++serving_;
    }
    turn_.notify_all();
}

bool FifoLock::isHeldByCurrentThread() const {
    std::lock_guard lock(mutex_);
    return holder_ == std::this_thread::get_id();
}

void DatabaseWriter::addObserver(const std::shared_ptr<CommitObserver>& observer, ObservationPriority priority) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back({observer, priority});
}

void DatabaseWriter::removeObserver(const CommitObserver* observer) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const Observer& entry) {
        const auto alive = entry.observer.lock();
        // Entries whose observer has died are swept out on the same pass.
        return !alive || alive.get() == observer;
    });
}

void DatabaseWriter::notifyObservers(const DatabaseChanges& changes) {
    // Strong references are gathered under the mutex and called after it is released, so a
    // callback may add or remove observers.
    std::vector<std::shared_ptr<CommitObserver>> alive;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto priority : {ObservationPriority::foreground, ObservationPriority::background}) {
            for (const auto& entry : observers_) {
                if (entry.priority != priority) continue;
                if (auto observer = entry.observer.lock()) alive.push_back(std::move(observer));
            }
        }
    }
    for (const auto& observer : alive) observer->databaseDidCommit(changes);
}

void DatabaseWriter::runWriteTransaction(DatabaseConnection& connection,
                                         const std::function<void(DatabaseConnection&)>& body) {
    // Changes left on the connection from earlier work would otherwise be reported as this
    // transaction's.
    connection.discardChanges();
    connection.beginTransaction(true);
    try {
        body(connection);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
    const DatabaseChanges changes = connection.takeCommittedChanges();
    if (changes.isEmpty()) return;
    // Counted before the observers hear of it, so one that reads the count finds this commit
    // included.
    changingCommits_.fetch_add(1, std::memory_order_acq_rel);
    notifyObservers(changes);
}

void DatabaseWriter::runReadTransaction(DatabaseConnection& connection,
                                        const std::function<void(DatabaseConnection&)>& body) {
    connection.beginTransaction(false);
    try {
        body(connection);
        connection.commit();
    } catch (...) {
        connection.rollback();
        throw;
    }
}

}  // namespace kestrow
