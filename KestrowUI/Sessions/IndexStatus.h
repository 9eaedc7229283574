#pragma once

#include "KestrowUI/Base/Observable.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// A one-shot latch: whether the indexer's first pass over the agents' transcripts has settled
// since the application started. Windows register work for that moment (arranging the session
// list once the first pass is in). Main thread only.
class IndexStatus {
public:
    using Action = std::function<void()>;

    explicit IndexStatus(bool hasSettled);
    IndexStatus(const IndexStatus&) = delete;
    IndexStatus& operator=(const IndexStatus&) = delete;

    // Observed; never becomes false again.
    bool hasSettled() const { return hasSettled_.get(); }
    // A window made without a status has nothing to wait for: it counts as settled.
    static bool hasSettled(const IndexStatus* status) { return !status || status->hasSettled(); }

    // Before settling, keeps the action for the moment of settling. After it, runs the action at
    // once: work registered a moment too late is still done rather than lost.
    void whenSettled(Action action);
    // Settles the latch (observers are told once) and runs the kept actions, in the order they
    // were registered, on the calling thread. Later calls do nothing.
    void settled();

    // Observed: why indexing is held back ("the disk is full"), none while it goes on. Set from
    // the indexer's changes, and independent of the latch: a pass after settling may be held back.
    const std::optional<std::string>& heldBack() const { return heldBack_.get(); }
    void setHeldBack(std::optional<std::string> reason) { heldBack_.set(std::move(reason)); }
    // "Indexing is held back: the disk is full. New sessions and prompts are listed once a pass can
    // write again.", named by the database when that is known: a disk that is full or failed by
    // the folder it holds, a lock by the database file.
    std::optional<std::string> heldBackLine() const;
    // The database file, which the held-back note names; set once at start.
    void setDatabaseFile(std::filesystem::path file) { databaseFile_ = std::move(file); }
    // How the person asks for another pass at once; set once at start.
    void setRetry(Action retry) { retry_ = std::move(retry); }
    // Whether the held-back note offers Try Again: while held back, once the retry is set.
    bool offersRetry() const { return heldBack().has_value() && retry_ != nullptr; }
    void retry() const {
        if (retry_) retry_();
    }

private:
    // The reason with the database's folder or file in it, where it names a disk or a lock.
    std::string namedByTheDatabase(const std::string& reason) const;

    Observable<bool> hasSettled_;
    Observable<std::optional<std::string>> heldBack_;
    std::vector<Action> waiting_;
    std::optional<std::filesystem::path> databaseFile_;
    Action retry_;
};

}  // namespace kestrow
