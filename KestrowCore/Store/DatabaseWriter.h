#pragma once

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/ForegroundReads.h"
#include "KestrowModel/ObservationPriority.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

namespace kestrow {

// Told after every committed write transaction which tables it changed. Called on the writing
// thread, so an observer only notes the change and returns.
class CommitObserver {
public:
    virtual ~CommitObserver() = default;
    virtual void databaseDidCommit(const DatabaseChanges& changes) = 0;
};

// Hands out write transactions one at a time in the order they were asked for.
class FifoLock {
public:
    // Blocks for its turn; throws CancellationError when the current task is cancelled first,
    // giving its turn up so that the ones behind it are not held back.
    void lock();
    void unlock();
    bool isHeldByCurrentThread() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> abandoned_;  // tickets whose waiters were cancelled
    std::thread::id holder_;
};

// What the store runs its statements through: reads on a consistent committed state, writes
// serialised in arrival order, each in one transaction that commits all of it or none.
class DatabaseWriter {
public:
    virtual ~DatabaseWriter() = default;

    // Runs `body` in a read transaction: every statement sees the same committed state.
    template <class Body>
    auto read(Body&& body) -> std::invoke_result_t<Body&, DatabaseConnection&> {
        return capture<std::invoke_result_t<Body&, DatabaseConnection&>>(
            [this](const std::function<void(DatabaseConnection&)>& run) { readRaw(run); }, body);
    }

    // Runs `body` in a write transaction; an exception rolls everything back and is rethrown.
    template <class Body>
    auto write(Body&& body) -> std::invoke_result_t<Body&, DatabaseConnection&> {
        return capture<std::invoke_result_t<Body&, DatabaseConnection&>>(
            [this](const std::function<void(DatabaseConnection&)>& run) { writeRaw(run); }, body);
    }

    // Runs `body` on the writer connection outside any transaction (the migrator opens its own).
    virtual void writeWithoutTransaction(const std::function<void(DatabaseConnection&)>& body) = 0;

    // Foreground observers are told of a commit before background ones, so that a foreground
    // fetch is counted due before any background observation can look.
    void addObserver(const std::shared_ptr<CommitObserver>& observer,
                     ObservationPriority priority = ObservationPriority::foreground);
    void removeObserver(const CommitObserver* observer);
    ForegroundReads& foregroundReads() { return foregroundReads_; }
    // The write transactions so far that changed something: a reader that saw the same count
    // before knows the database still holds what it read.
    std::uint64_t changingCommits() const { return changingCommits_.load(std::memory_order_acquire); }

protected:
    virtual void readRaw(const std::function<void(DatabaseConnection&)>& body) = 0;
    virtual void writeRaw(const std::function<void(DatabaseConnection&)>& body) = 0;

    // Runs one write transaction on `connection` and tells the observers what it changed.
    void runWriteTransaction(DatabaseConnection& connection, const std::function<void(DatabaseConnection&)>& body);
    static void runReadTransaction(DatabaseConnection& connection, const std::function<void(DatabaseConnection&)>& body);

private:
    template <class Result, class Run, class Body>
    static Result capture(const Run& run, Body& body) {
        if constexpr (std::is_void_v<Result>) {
            run([&](DatabaseConnection& connection) { body(connection); });
        } else {
            std::optional<Result> result;
            run([&](DatabaseConnection& connection) { result.emplace(body(connection)); });
            return std::move(*result);
        }
    }

    void notifyObservers(const DatabaseChanges& changes);

    struct Observer {
        std::weak_ptr<CommitObserver> observer;
        ObservationPriority priority;
    };
    std::mutex observersMutex_;
    std::vector<Observer> observers_;
    ForegroundReads foregroundReads_;
    std::atomic<std::uint64_t> changingCommits_{0};
};

}  // namespace kestrow
