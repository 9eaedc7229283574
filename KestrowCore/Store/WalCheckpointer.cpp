#include "KestrowCore/Store/WalCheckpointer.h"

#include "KestrowBase/ThreadName.h"
#include "KestrowBase/ThreadStartFailure.h"
#include "KestrowModel/Log.h"

#include <sqlite3.h>

#include <system_error>

namespace kestrow {

WalCheckpointer::WalCheckpointer(std::string path) : path_(std::move(path)) {}

WalCheckpointer::~WalCheckpointer() {
    waitUntilIdle();
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) thread_.join();
}

void WalCheckpointer::watch(sqlite3* writer) {
    // Replaces SQLite's own copying after commits, which is a hook of the same kind.
    sqlite3_wal_hook(writer, &WalCheckpointer::committed, this);
}

void WalCheckpointer::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !copying_; });
}

int WalCheckpointer::committed(void* self, sqlite3*, const char*, int pages) {
    if (pages >= pagesBeforeCopy) static_cast<WalCheckpointer*>(self)->ask();
    return SQLITE_OK;
}

void WalCheckpointer::ask() {
    std::lock_guard lock(mutex_);
    if (copying_) {
        askedAgain_ = true;
        return;
    }
    // The thread of the last copy has let the lock go for the last time.
    if (thread_.joinable()) thread_.join();
    // A thread of its own, no task: a commit of a write task must not make the copy that task's
    // child, which its end would cancel.
    try {
        thread_ = std::thread([this] {
            nameCurrentThread("db checkpoint");
            copyWhileAsked();
        });
        copying_ = true;
    } catch (const std::system_error& error) {
        noteThreadStartFailure("the copy of the write-ahead log", "the log grows until a later commit asks again",
                               error);
    }
}

void WalCheckpointer::copyWhileAsked() {
    for (;;) {
        copyOnce();
        std::lock_guard lock(mutex_);
        if (!askedAgain_) {
            copying_ = false;
            idle_.notify_all();
            return;
        }
        askedAgain_ = false;
    }
}

void WalCheckpointer::copyOnce() {
    sqlite3* connection = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
    int code = sqlite3_open_v2(path_.c_str(), &connection, flags, nullptr);
    // A connection finds the log only once it has read the file: until then it would take the
    // database for one without a log and copy nothing.
    if (code == SQLITE_OK) code = sqlite3_exec(connection, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    if (code == SQLITE_OK) code = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (code != SQLITE_OK && code != SQLITE_BUSY) {
        Log::store.error("the write-ahead log could not be copied into the database: {}",
                         Private{std::string(connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code))});
    }
    sqlite3_close_v2(connection);
}

}  // namespace kestrow
