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
    // "Indexing is held back: the disk is full. New sessions are listed once there is room again.",
    // a full disk named by the folder of the database when that is known.
    std::optional<std::string> heldBackLine() const;
    // Where the database lies, which a full disk is told by; set once at start.
    void setDatabaseFolder(std::filesystem::path folder) { databaseFolder_ = std::move(folder); }
    // How the person asks for another pass at once; set once at start.
    void setRetry(Action retry) { retry_ = std::move(retry); }
    // Whether the held-back note offers Try Again: while held back, once the retry is set.
    bool offersRetry() const { return heldBack().has_value() && retry_ != nullptr; }
    void retry() const {
        if (retry_) retry_();
    }

private:
    Observable<bool> hasSettled_;
    Observable<std::optional<std::string>> heldBack_;
    std::vector<Action> waiting_;
    std::optional<std::filesystem::path> databaseFolder_;
    Action retry_;
};

}  // namespace kestrow
