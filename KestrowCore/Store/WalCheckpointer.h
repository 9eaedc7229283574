#pragma once

#include "KestrowBase/Task.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

namespace kestrow {

// Copies a database's write-ahead log back into its file on a thread of its own. SQLite would
// do it inside the commit that fills the log, so that commit, and the writes waiting behind it,
// would wait for the copy and its two disk flushes. The copy is passive: it runs beside the
// writer and the readers, and leaves what a reader still needs for a later copy.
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
    std::optional<Task> task_;
};

}  // namespace kestrow
