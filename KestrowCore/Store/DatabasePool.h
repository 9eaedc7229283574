#pragma once

#include "KestrowCore/Store/DatabaseWriter.h"
#include "KestrowCore/Store/WalCheckpointer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow {

// A database file in write-ahead-logging mode: one writer connection and up to
// `maximumReaderCount` reader connections, opened on demand. Reads run beside each other and
// beside the one write in progress, each on the last committed state.
class DatabasePool final : public DatabaseWriter {
public:
    // Opens or creates the file. Throws DatabaseError.
    DatabasePool(std::string path, DatabaseConfiguration configuration = {});
    ~DatabasePool() override;

    const std::string& path() const { return path_; }
    // Blocks until the write-ahead log copy that the last commits asked for is done.
    void waitForLogCopy() { checkpointer_->waitUntilIdle(); }
    void writeWithoutTransaction(const std::function<void(DatabaseConnection&)>& body) override;

protected:
    void readRaw(const std::function<void(DatabaseConnection&)>& body) override;
    void writeRaw(const std::function<void(DatabaseConnection&)>& body) override;

private:
    // Blocks while every reader is busy; throws CancellationError when the task is cancelled.
    std::unique_ptr<DatabaseConnection> takeReader();
    void giveBack(std::unique_ptr<DatabaseConnection> reader);

    std::string path_;
    DatabaseConfiguration configuration_;
    std::unique_ptr<DatabaseConnection> writer_;
    // Made after the writer and so ended before it.
    std::unique_ptr<WalCheckpointer> checkpointer_;
    FifoLock writeLock_;

    std::mutex readersMutex_;
    std::condition_variable_any readerReturned_;
    std::vector<std::unique_ptr<DatabaseConnection>> idleReaders_;
    int openReaders_ = 0;
};

// A single connection that serves reads and writes in turn; the in-memory database uses it.
class DatabaseQueue final : public DatabaseWriter {
public:
    // ":memory:" gives a private in-memory database.
    explicit DatabaseQueue(std::string path = ":memory:", DatabaseConfiguration configuration = {});
    ~DatabaseQueue() override;

    void writeWithoutTransaction(const std::function<void(DatabaseConnection&)>& body) override;

protected:
    void readRaw(const std::function<void(DatabaseConnection&)>& body) override;
    void writeRaw(const std::function<void(DatabaseConnection&)>& body) override;

private:
    std::unique_ptr<DatabaseConnection> connection_;
    FifoLock lock_;
};

}  // namespace kestrow
