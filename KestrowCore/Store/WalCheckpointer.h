#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace kestrow {

// Copies a database's write-ahead log back into its file on a thread of its own. SQLite would
// do it inside the commit that fills the log, so that commit, and the writes waiting behind it,
// would wait for the copy and its two disk flushes. The copy is passive: it runs beside the
// writer and the readers, and leaves what a reader still needs for a later copy. When no thread
// can be started for a copy (the account out of processes), the log waits for the next commit's
// ask, which tries again.
class WalCheckpointer {
public:
    // The log pages after which a commit asks for a copy: SQLite's own threshold.
    static constexpr int pagesBeforeCopy = 1000;

    explicit WalCheckpointer(std::string path);
    // Waits for a copy in progress.
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Takes over the copying from `writer`, whose commits then ask this object for it.
    void watch(sqlite3* writer);
    // Blocks until no copy runs or waits to run.
    void waitUntilIdle();

private:
    static int committed(void* self, sqlite3* writer, const char* database, int pages);
    void ask();
    void copyWhileAsked();
    void copyOnce();

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable idle_;
    bool copying_ = false;
    bool askedAgain_ = false;
    // The thread of the last copy; it has returned, or is returning, once copying_ is false.
    std::thread thread_;
};

}  // namespace kestrow
