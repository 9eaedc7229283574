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
//
// The writer tells the times of the prompts it writes, inside the transaction: a session whose
// prompts a commit wrote whole is then read again by its row alone (its thread and whether it is
// listed), not by its prompts, so the read after a first indexing, which wrote every session,
// reads a row a session. A store over a database without timed prompts starts with the cache
// made (empty), so that the first indexing is followed from its first commit.
class ListActivityCache final : public CommitObserver {
public:
    // Made at once, empty, when the database holds no timed prompt; otherwise left to the first read.
    void startIfEmpty(DatabaseWriter& writer);
    // What the store's activity statements give at the state a read of `writer` sees.
    ListActivity read(DatabaseWriter& writer);

    // Told by the writer, inside a write transaction, before it commits: the session's timed
    // prompts are now exactly `times` (`replaced`), or `times` were added to those it had.
    void notePromptsWritten(std::int64_t session, const std::vector<Date>& times, bool replaced);
    // The transaction whose writes were noted did not commit.
    void forgetNotedWrites();

    void databaseDidCommit(const DatabaseChanges& changes) override;

    // How many prompt rows reads have stepped over, in all: what a read costs besides the rows.
    std::uint64_t promptRowsRead() const { return promptRowsRead_.load(); }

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
        std::vector<std::int64_t> quarters;  // distinct quarter hours, ascending
        // (As noted by the writer, until a read takes them: in the order written, quarters repeated.)
    };
    using SessionMap = std::unordered_map<std::int64_t, SessionPrompts>;
    struct Pending {
        bool everything = false;
        std::unordered_set<std::int64_t> sessions;
        // Of those, the ones whose timed prompts the last commit that named them wrote whole
        // (their thread not yet filled in).
        SessionMap written;
    };

    Pending takePending();
    void giveBack(Pending pending);
    // The listed sessions among `ids` with timed prompts, or every one without `ids`.
    SessionMap readSessions(DatabaseConnection& db, const std::unordered_set<std::int64_t>* ids);
    // The listed sessions among those of `written`, each with its prompts' times as written.
    static SessionMap readWrittenSessions(DatabaseConnection& db, SessionMap written);
    SessionMap readChanged(DatabaseConnection& db, Pending& pending);
    // Days ascending, quarters ascending and each once.
    static void putInOrder(SessionPrompts& session);
    void load(SessionMap sessions);
    void replace(const std::unordered_set<std::int64_t>& ids, SessionMap sessions);
    void countQuarters(const SessionPrompts& session, int change);
    void recompute(const ThreadKey& thread);
    ListActivity current() const;

    // Commits are noted from the first read on: before it nothing is kept to bring up to date.
    std::atomic<bool> tracking_{false};
    std::mutex pendingLock_;
    Pending pending_;
    // What the open write transaction noted, by session: its prompts' times, or none when they
    // are not known whole.
    std::unordered_map<std::int64_t, std::optional<SessionPrompts>> noted_;
    std::atomic<std::uint64_t> promptRowsRead_{0};

    std::mutex readLock_;  // one read at a time owns what follows
    bool loaded_ = false;
    SessionMap sessions_;
    std::map<ThreadKey, std::unordered_set<std::int64_t>> threadSessions_;
    std::map<ThreadKey, std::optional<std::pair<ActivityThread, ThreadActivity>>> threads_;
    std::map<std::int64_t, std::int64_t> quarterSessions_;  // quarter hour → how many listed sessions prompted in it
};

}  // namespace kestrow
