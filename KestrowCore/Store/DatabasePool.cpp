/*
 * Lends SQLite connections to callers' bodies, either from a pool over one file or from a single
 * shared connection. In the pool, writes take turns on one writer, while each read borrows a
 * reader for one transaction and hands it back. The queue sends reads and writes alike through one
 * connection and one lock. Transactions, rollback and the notice to observers come from the
 * DatabaseWriter base. The pool opens its writer first, because that step puts the file in
 * write-ahead mode before a reader opens it.
 */
#include "KestrowCore/Store/DatabasePool.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

namespace kestrow {

namespace {

// Holds a turn for one scope. If lock() throws on cancellation the object was never built, so the
// destructor does not unlock a turn that was not given.
class Holding {
public:
    explicit Holding(FifoLock& lock) : lock_(lock) { lock_.lock(); }
    ~Holding() { lock_.unlock(); }
    Holding(const Holding&) = delete;
    Holding& operator=(const Holding&) = delete;

private:
    FifoLock& lock_;
};

void useWriteAheadLog(DatabaseConnection& connection) {
    const auto mode = connection.fetchText("PRAGMA journal_mode = WAL");
    if (!mode || *mode != "wal") {
        throw DatabaseError(SQLITE_ERROR, "could not switch the database to write-ahead logging (mode " +
                                              mode.value_or("unknown") + ")");
    }
}

}  // namespace

DatabasePool::DatabasePool(std::string path, DatabaseConfiguration configuration)
    : path_(std::move(path)), configuration_(std::move(configuration)) {
    // The journal mode is set before the prepare step, whose statements may write.
    DatabaseConfiguration writerConfiguration = configuration_;
    writerConfiguration.prepareDatabase = [this](DatabaseConnection& connection) {
        useWriteAheadLog(connection);
        // With the log, a commit need not wait for the disk: a power cut can lose the last
        // commits but never leaves the file torn, and what the indexer lost it reads again on
        // its next pass (its cursors went with those commits).
        connection.execute("PRAGMA synchronous = NORMAL");
        if (configuration_.prepareDatabase) configuration_.prepareDatabase(connection);
    };
    writer_ = std::make_unique<DatabaseConnection>(path_, DatabaseConnection::Role::writer, writerConfiguration);
    checkpointer_ = std::make_unique<WalCheckpointer>(path_);
    checkpointer_->watch(writer_->handle());
}

DatabasePool::~DatabasePool() = default;

std::unique_ptr<DatabaseConnection> DatabasePool::takeReader() {
    std::unique_lock lock(readersMutex_);
    // A configured count of 0 or less still allows one reader; otherwise the wait below could
    // never be met.
    const int limit = std::max(1, configuration_.maximumReaderCount);
    // Gives the condition's own result, so a reader that is free is taken even if cancellation
    // arrives at the same moment.
    if (!readerReturned_.wait(lock, Task::currentStopToken(),
                              [&] { return !idleReaders_.empty() || openReaders_ < limit; })) {
        throw CancellationError();
    }
    if (!idleReaders_.empty()) {
        auto reader = std::move(idleReaders_.back());
        idleReaders_.pop_back();
        return reader;
    }
    // The place is counted before the mutex is released, so threads opening readers at the same
    // time cannot pass the limit together, and a slow open does not hold up giveBack().
    ++openReaders_;
    lock.unlock();
    try {
        DatabaseConfiguration readerConfiguration = configuration_;
        readerConfiguration.prepareDatabase = [this](DatabaseConnection& connection) {
            // Set before the configured prepare step, so that step cannot write through a reader.
            connection.execute("PRAGMA query_only = 1");
            if (configuration_.prepareDatabase) configuration_.prepareDatabase(connection);
        };
        return std::make_unique<DatabaseConnection>(path_, DatabaseConnection::Role::reader, readerConfiguration);
    } catch (...) {
        // A failed open gives its place back and wakes one waiter, which may now open a reader
        // itself.
        lock.lock();
        --openReaders_;
        lock.unlock();
        readerReturned_.notify_one();
        throw;
    }
}

void DatabasePool::giveBack(std::unique_ptr<DatabaseConnection> reader) {
    {
        std::lock_guard lock(readersMutex_);
        idleReaders_.push_back(std::move(reader));
    }
    readerReturned_.notify_one();
}

void DatabasePool::readRaw(const std::function<void(DatabaseConnection&)>& body) {
    auto reader = takeReader();
    try {
        runReadTransaction(*reader, body);
    } catch (...) {
        // A reader not returned would stay counted in openReaders_ and shrink the pool for good.
        giveBack(std::move(reader));
        throw;
    }
    giveBack(std::move(reader));
}

void DatabasePool::writeRaw(const std::function<void(DatabaseConnection&)>& body) {
    Holding holding(writeLock_);
    runWriteTransaction(*writer_, body);
}

void DatabasePool::writeWithoutTransaction(const std::function<void(DatabaseConnection&)>& body) {
    // Shares the writer's turn with writeRaw(), so a body that calls write() on the same thread
    // gets the lock's misuse error. Observers are not told of changes made here.
    Holding holding(writeLock_);
    body(*writer_);
}

DatabaseQueue::DatabaseQueue(std::string path, DatabaseConfiguration configuration)
    : connection_(std::make_unique<DatabaseConnection>(path, DatabaseConnection::Role::writer, configuration)) {}

DatabaseQueue::~DatabaseQueue() = default;

void DatabaseQueue::readRaw(const std::function<void(DatabaseConnection&)>& body) {
    // Reads need the turn too, so a read started inside another read or write on this thread
    // throws.
    Holding holding(lock_);
    runReadTransaction(*connection_, body);
}

void DatabaseQueue::writeRaw(const std::function<void(DatabaseConnection&)>& body) {
    Holding holding(lock_);
    runWriteTransaction(*connection_, body);
}

void DatabaseQueue::writeWithoutTransaction(const std::function<void(DatabaseConnection&)>& body) {
    Holding holding(lock_);
    body(*connection_);
}

}  // namespace kestrow
