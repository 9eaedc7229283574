#pragma once

#include "KestrowCore/Store/DatabaseWriter.h"
#include "KestrowModel/ListActivity.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// The list activity of the whole store, kept between reads: each listed session's timed prompts
// (their julian days and quarter hours) and each thread's activity made of them. A read after
// the first reads again only the sessions whose rows commits changed since the one before (a
// session's prompts and user row change it too, through the statements and triggers that write
// them), so the read that follows an indexing costs what the indexing changed since the last
// read, not every prompt on record. The first read, and one after the schema changed, reads
// every listed prompt once, in the order the prompts' session index holds them.
class ListActivityCache final : public CommitObserver {
public:
    // What the store's activity statements give at the state a read of `writer` sees.
    ListActivity read(DatabaseWriter& writer);

    void databaseDidCommit(const DatabaseChanges& changes) override;

    // The gap after which a prompt is a return to its thread: four hours, in days.
    static constexpr double returnGapInDays = 1.0 / 6.0;
    static constexpr std::int64_t bucketSeconds = 900;
    static constexpr std::size_t bucketLimit = 2000;

private:
    // A thread as the statements group prompts: machine, conversation id, and the session key
    // of a session without one; ordered as SQLite orders them, a missing value first.
    struct ThreadKey {
        std::string machine;
        std::optional<std::string> conversation;
        std::optional<std::string> solo;
        friend auto operator<=>(const ThreadKey&, const ThreadKey&) = default;
    };
    // A listed session's timed prompts.
    struct SessionPrompts {
        ThreadKey thread;
        std::vector<double> days;            // julian days, ascending; a time julianday cannot read is left out
        std::string newest;                  // the greatest time text
        std::vector<std::int64_t> quarters;  // distinct quarter hours
    };
    using SessionMap = std::unordered_map<std::int64_t, SessionPrompts>;
    struct Pending {
        bool everything = false;
        std::unordered_set<std::int64_t> sessions;
    };

    Pending takePending();
    void giveBack(Pending pending);
    // The listed sessions among `ids` with timed prompts, or every one without `ids`.
    static SessionMap readSessions(DatabaseConnection& db, const std::unordered_set<std::int64_t>* ids);
    void load(SessionMap sessions);
    void replace(const std::unordered_set<std::int64_t>& ids, SessionMap sessions);
    void countQuarters(const SessionPrompts& session, int change);
    void recompute(const ThreadKey& thread);
    ListActivity current() const;

    // Commits are noted from the first read on: before it nothing is kept to bring up to date.
    std::atomic<bool> tracking_{false};
    std::mutex pendingLock_;
    Pending pending_;

    std::mutex readLock_;  // one read at a time owns what follows
    bool loaded_ = false;
    SessionMap sessions_;
    std::map<ThreadKey, std::unordered_set<std::int64_t>> threadSessions_;
    std::map<ThreadKey, std::optional<std::pair<ActivityThread, ThreadActivity>>> threads_;
    std::map<std::int64_t, std::int64_t> quarterSessions_;  // quarter hour → how many listed sessions prompted in it
};

}  // namespace kestrow
