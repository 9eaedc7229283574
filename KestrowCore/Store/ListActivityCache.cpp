/*
 * Keeps each listed session's timed prompts in memory and makes from them each thread's newest
 * prompt and whether it was returned to, and the quarter hours that were prompted in. On the
 * writer's side, notePromptsWritten collects times in noted_, and databaseDidCommit turns them
 * into pending_ once the transaction stands. read() takes pending_, fetches those sessions (or the
 * whole store), puts them into the maps and builds its answer from the maps. The writer's side
 * takes only pendingLock_, which a read holds just for moments, so a commit does not wait here for
 * a database read made under readLock_.
 */
#include "KestrowCore/Store/ListActivityCache.h"

#include "KestrowCore/Store/DatabaseValue.h"
#include "KestrowCore/Store/SessionRow.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrow {

namespace {

// Every timed prompt of the listed sessions, a session's prompts together: no sort, no window.
const std::string& listedPromptsSQL(bool chosen) {
    // The first parameter is the bucket length and the second, in the chosen form only, a JSON
    // array of ids; readSessions binds them in that order. Whole seconds divided by a whole length
    // stay an integer in SQLite: second 1799 falls in bucket 1, second 1800 in bucket 2. The left
    // join keeps sessions without a session_user row for the visibility rule to judge.
    static const auto text = [](bool ids) {
        return "SELECT s.id AS id, s.machine AS machine, s.conversation_id AS conversation_id,\n"
               "  s.session_key AS session_key, q.ts AS ts, julianday(q.ts) AS j,\n"
               "  CAST(strftime('%s', q.ts) AS INTEGER) / ? AS bucket\n"
               "FROM sessions s\n"
               "JOIN session_queries q ON q.session_id = s.id\n"
               "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
               "WHERE q.ts IS NOT NULL AND " +
               SessionRow::listingVisibilityRule() +
               (ids ? std::string("\nAND s.id IN (SELECT value FROM json_each(?))") : std::string());
    };
    static const std::string every = text(false);
    static const std::string some = text(true);
    return chosen ? some : every;
}

// The thread columns of the listed sessions among some.
const std::string& listedSessionsSQL() {
    static const std::string text =
        "SELECT s.id AS id, s.machine AS machine, s.conversation_id AS conversation_id, s.session_key AS session_key\n"
        "FROM sessions s\n"
        "LEFT JOIN session_user u ON u.session_key = s.session_key\n"
        "WHERE s.id IN (SELECT value FROM json_each(?)) AND " +
        SessionRow::listingVisibilityRule();
    return text;
}

// One JSON text stands for a set of ids of whatever size, so the statement text stays the same:
// ids 3 and 17 give [3,17], and no ids give [], which matches no session.
template <class Ids>
std::string sessionIDArray(Ids&& ids) {
    std::string array = "[";
    for (const std::int64_t id : ids) {
        if (array.size() > 1) array += ',';
        array += std::to_string(id);
    }
    return array + "]";
}

// SQLite's julian day of a date text the store writes is a whole number of milliseconds, this
// many at the Unix epoch; julianday() divides it by a day's milliseconds and strftime('%s') gives
// its whole seconds since the epoch.
constexpr std::int64_t epochJulianMilliseconds = 210866760000000;
constexpr double dayMilliseconds = 86400000.0;

// A NULL machine is kept in ThreadKey as empty text, so empty text turns back into no machine
// here.
std::optional<MachineID> threadMachine(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MachineID::fromRawValue(text);
}

}  // namespace

void ListActivityCache::startIfEmpty(DatabaseWriter& writer) {
    std::lock_guard reading(readLock_);
    // Tracked before the read: a commit it cannot see is noted, and read again by the next read.
    tracking_.store(true);
    bool empty = false;
    try {
        empty = writer.read([](DatabaseConnection& db) {
            return db.fetchInt64("SELECT NOT EXISTS (SELECT 1 FROM session_queries WHERE ts IS NOT NULL)").value_or(0) != 0;
        });
    } catch (...) {
        // Left to the first read, which reports what is wrong.
    }
    // The maps are not cleared here, so this has to run before the first read, while they are
    // still empty; loaded_ then means the same as after loading a store without timed prompts.
    if (empty) {
        loaded_ = true;
        return;
    }
    // Tracking goes off before the pending work is dropped: databaseDidCommit checks it under
    // pendingLock_, so a commit that still saw it on has finished adding when takePending gets the
    // lock. The first read is a whole one and needs none of it.
    tracking_.store(false);
    takePending();
}

void ListActivityCache::notePromptsWritten(std::int64_t session, const std::vector<Date>& times, bool replaced) {
    if (!tracking_.load()) return;
    std::lock_guard lock(pendingLock_);
    auto [entry, added] = noted_.try_emplace(session);
    std::optional<SessionPrompts>& prompts = entry->second;
    // A whole write starts again from nothing, whatever the transaction noted before. Later
    // additions in the same transaction extend it, so 3 prompts replaced and then 2 added are 5
    // known whole. Additions that come first leave no value, and it stays so until a replacement.
    if (replaced) {
        prompts.emplace();
    } else if (added) {
        // Added to prompts of earlier transactions, which this one did not write.
        prompts.reset();
    }
    // A replacement without times leaves an entry whose newest text is empty, which
    // readWrittenSessions takes as a session without timed prompts. Returning here also keeps
    // max_element below from being read on an empty list.
    if (!prompts || times.empty()) return;
    // On the writer's thread, inside its transaction: a few operations a prompt, and one text a
    // session. The days and quarters are put in order by the read that takes them.
    prompts->days.reserve(prompts->days.size() + times.size());
    prompts->quarters.reserve(prompts->quarters.size() + times.size());
    for (const Date time : times) {
        // Rounding down, not toward zero, keeps times before 1970 in the right millisecond.
        const std::int64_t julian =
            std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count() + epochJulianMilliseconds;
        // These must equal what listedPromptsSQL computes, since sessions read either way share
        // the maps. A quarter past midnight on 1 January 1970 is 900000 ms after the epoch: the
        // day is 2440587.5 plus 1/96, and the quarter is 900 / 900 = 1.
        prompts->days.push_back(static_cast<double>(julian) / dayMilliseconds);
        prompts->quarters.push_back((julian / 1000 - epochJulianMilliseconds / 1000) / bucketSeconds);
    }
    // Text dates sort as times (databaseDateText).
    std::string newest = databaseDateText(*std::max_element(times.begin(), times.end()));
    if (newest > prompts->newest) prompts->newest = std::move(newest);
}

void ListActivityCache::forgetNotedWrites() {
    std::lock_guard lock(pendingLock_);
    // Left in place, the times of a transaction that was rolled back would be taken by the next
    // commit as its own.
    noted_.clear();
}

void ListActivityCache::databaseDidCommit(const DatabaseChanges& changes) {
    std::lock_guard lock(pendingLock_);
    // Emptied even when tracking is off, so that no note outlives its transaction.
    auto noted = std::exchange(noted_, {});
    if (!tracking_.load()) return;
    if (changes.everything) pending_.everything = true;
    // A session this commit named without writing its prompts whole is read from its prompts.
    for (const auto id : changes.rows) {
        pending_.sessions.insert(id);
        // If one commit writes session 7 whole and a later one names it without noting it, the
        // earlier times may no longer hold, so they are dropped and the next read steps over its
        // prompts.
        if (!noted.contains(id)) pending_.written.erase(id);
    }
    for (auto& [id, prompts] : noted) {
        pending_.sessions.insert(id);
        if (prompts) {
            // One without a timed prompt stays written: the read leaves it out without reading it.
            pending_.written.insert_or_assign(id, std::move(*prompts));
        } else {
            // Prompts were added to ones this commit did not write, so whole times from an earlier
            // commit are now incomplete.
            pending_.written.erase(id);
        }
    }
}

ListActivityCache::Pending ListActivityCache::takePending() {
    std::lock_guard lock(pendingLock_);
    return std::exchange(pending_, Pending());
}

void ListActivityCache::giveBack(Pending pending) {
    std::lock_guard lock(pendingLock_);
    pending_.everything = pending_.everything || pending.everything;
    // What commits since said of a session stands over what was given back.
    for (auto& [id, prompts] : pending.written) {
        // This test has to come before the merge below: after it each id given back would count as
        // named since, and its written times would be lost. An id that a newer commit named
        // without whole times must not get the old ones back.
        if (!pending_.sessions.contains(id)) pending_.written.emplace(id, std::move(prompts));
    }
    pending_.sessions.merge(pending.sessions);
}

ListActivity ListActivityCache::read(DatabaseWriter& writer) {
    std::lock_guard reading(readLock_);
    tracking_.store(true);
    // Taken before the read begins: a commit the read cannot see is told after this, and stays
    // pending for the next read.
    Pending pending = takePending();
    const bool whole = !loaded_ || pending.everything;
    // With nothing pending the maps are current and the database is not touched.
    if (whole || !pending.sessions.empty()) {
        try {
            SessionMap read = writer.read([&](DatabaseConnection& db) {
                return whole ? readSessions(db, nullptr) : readChanged(db, pending);
            });
            // The maps change only after the database read has succeeded, so a failure leaves them
            // as they were, and the work given back is tried again by the next read.
            if (whole) {
                load(std::move(read));
            } else {
                replace(pending.sessions, std::move(read));
            }
        } catch (...) {
            giveBack(std::move(pending));
            throw;
        }
    }
    return current();
}

ListActivityCache::SessionMap ListActivityCache::readChanged(DatabaseConnection& db, Pending& pending) {
    std::unordered_set<std::int64_t> unwritten;
    for (const auto id : pending.sessions) {
        if (!pending.written.contains(id)) unwritten.insert(id);
    }
    // The written times are passed as a copy, because readWrittenSessions moves entries out of its
    // argument and read() needs `pending` intact to give it back if a statement throws.
    SessionMap sessions = readWrittenSessions(db, pending.written);
    // The two sets of ids share none, so the merge leaves nothing behind. The emptiness test saves
    // a statement; a null pointer in place of the set would read the whole store.
    if (!unwritten.empty()) sessions.merge(readSessions(db, &unwritten));
    return sessions;
}

ListActivityCache::SessionMap ListActivityCache::readWrittenSessions(DatabaseConnection& db, SessionMap written) {
    SessionMap sessions;
    if (written.empty()) return sessions;
    StatementArguments arguments;
    std::vector<std::int64_t> ids;
    ids.reserve(written.size());
    for (const auto& entry : written) ids.push_back(entry.first);
    arguments.emplace_back(sessionIDArray(ids));
    db.forEachRow(listedSessionsSQL(), arguments, [&](const Row& row) {
        const std::int64_t id = row.int64("id").value_or(0);
        const auto found = written.find(id);
        // A session left out here, or not returned by the statement because it is no longer
        // listed, is missing from the result, and replace() then removes it from the maps.
        if (found == written.end() || found->second.newest.empty()) return;
        SessionPrompts& session = found->second;
        putInOrder(session);
        session.thread.machine = row.text("machine").value_or("");
        session.thread.conversation = row.text("conversation_id");
        // The session key is filled in only without a conversation id; otherwise the segments of
        // one conversation would get different keys and split into separate threads.
        if (!session.thread.conversation) session.thread.solo = row.text("session_key");
        sessions.insert_or_assign(id, std::move(session));
    });
    return sessions;
}

ListActivityCache::SessionMap ListActivityCache::readSessions(DatabaseConnection& db,
                                                              const std::unordered_set<std::int64_t>* ids) {
    SessionMap sessions;
    StatementArguments arguments;
    arguments.emplace_back(bucketSeconds);
    if (ids) arguments.emplace_back(sessionIDArray(*ids));
    std::uint64_t rows = 0;
    db.forEachRow(listedPromptsSQL(ids != nullptr), arguments, [&](const Row& row) {
        ++rows;
        const std::int64_t id = row.int64("id").value_or(0);
        auto [entry, added] = sessions.try_emplace(id);
        SessionPrompts& session = entry->second;
        if (added) {
            session.thread.machine = row.text("machine").value_or("");
            session.thread.conversation = row.text("conversation_id");
            if (!session.thread.conversation) session.thread.solo = row.text("session_key");
        }
        // julianday() and strftime() give NULL for a text they cannot read, so such a prompt adds
        // no day and no quarter, though its text still competes for newest.
        if (const auto day = row.real("j")) session.days.push_back(*day);
        if (const auto time = row.textView("ts"); time && (session.newest.empty() || *time > session.newest)) {
            session.newest = std::string(*time);
        }
        if (const auto quarter = row.int64("bucket")) session.quarters.push_back(*quarter);
    });
    promptRowsRead_ += rows;
    for (auto& [id, session] : sessions) putInOrder(session);
    return sessions;
}

void ListActivityCache::putInOrder(SessionPrompts& session) {
    std::sort(session.days.begin(), session.days.end());
    std::sort(session.quarters.begin(), session.quarters.end());
    // countQuarters must count a session once a quarter: prompts at 00:01, 00:05 and 00:20 give
    // quarters 0, 0, 1 and leave 0, 1. Equal days may stay, as they only make gaps of zero.
    session.quarters.erase(std::unique(session.quarters.begin(), session.quarters.end()), session.quarters.end());
}

void ListActivityCache::load(SessionMap sessions) {
    sessions_ = std::move(sessions);
    threadSessions_.clear();
    threads_.clear();
    quarterSessions_.clear();
    for (const auto& [id, session] : sessions_) {
        threadSessions_[session.thread].insert(id);
        countQuarters(session, 1);
    }
    // recompute reads the thread's full member set and the sessions themselves, so it waits until
    // both maps are filled.
    for (const auto& [thread, ids] : threadSessions_) recompute(thread);
    loaded_ = true;
}

void ListActivityCache::replace(const std::unordered_set<std::int64_t>& ids, SessionMap sessions) {
    std::vector<ThreadKey> touched;
    // Each asked-for session is taken out first, and only those in `sessions` go back in, so one
    // that was deleted, hidden or emptied of timed prompts simply stays out.
    for (const auto id : ids) {
        const auto old = sessions_.find(id);
        if (old == sessions_.end()) continue;
        countQuarters(old->second, -1);
        auto& members = threadSessions_[old->second.thread];
        members.erase(id);
        // recompute takes a missing entry as a thread that is gone. The key is moved away only on
        // the next line, since both lookups here still need it.
        if (members.empty()) threadSessions_.erase(old->second.thread);
        touched.push_back(std::move(old->second.thread));
        sessions_.erase(old);
    }
    for (auto& [id, session] : sessions) {
        threadSessions_[session.thread].insert(id);
        countQuarters(session, 1);
        touched.push_back(session.thread);
        sessions_.insert_or_assign(id, std::move(session));
    }
    // A session that stayed in its thread put the same key in twice, and one that changed threads
    // put in both the old and the new; each is recomputed once.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const ThreadKey& thread : touched) recompute(thread);
}

void ListActivityCache::countQuarters(const SessionPrompts& session, int change) {
    for (const auto quarter : session.quarters) {
        const auto count = quarterSessions_[quarter] += change;
        // A quarter no session holds any more must go, because current() reports each key of the
        // map without looking at its count.
        if (count <= 0) quarterSessions_.erase(quarter);
    }
}

void ListActivityCache::recompute(const ThreadKey& thread) {
    const auto members = threadSessions_.find(thread);
    if (members == threadSessions_.end()) {
        threads_.erase(thread);
        return;
    }
    std::vector<double> days;
    std::string newest;
    for (const auto id : members->second) {
        const SessionPrompts& session = sessions_.at(id);
        days.insert(days.end(), session.days.begin(), session.days.end());
        newest = std::max(newest, session.newest);
    }
    // Each session's days are ascending, but those of several segments may interleave, and the
    // gaps are only right over the thread's merged order.
    std::sort(days.begin(), days.end());
    bool returned = false;
    // Prompts at 10:00, 12:00 and 17:00 have gaps of 2 and 5 hours; the second reaches the
    // four-hour limit, so the thread was returned to. A single prompt has no gap and gives false.
    for (std::size_t at = 1; at < days.size() && !returned; ++at) returned = days[at] - days[at - 1] >= returnGapInDays;

    // As the statements name a thread: a row without a date or a key that does not parse is left out.
    std::optional<std::pair<ActivityThread, ThreadActivity>> result;
    if (const auto last = dateFromDatabaseText(newest)) {
        if (thread.conversation) {
            result.emplace(ActivityThread::conversation(threadMachine(thread.machine), *thread.conversation),
                           ThreadActivity{*last, returned});
        } else if (auto key = SessionKey::fromRawValue(thread.solo.value_or(""))) {
            result.emplace(ActivityThread::session(std::move(*key)), ThreadActivity{*last, returned});
        }
    }
    // A thread that cannot be named or dated is kept without a value, and current() passes over
    // it.
    threads_.insert_or_assign(thread, std::move(result));
}

ListActivity ListActivityCache::current() const {
    ListActivity activity;
    activity.threads.reserve(threads_.size());
    for (const auto& [key, thread] : threads_) {
        if (thread) activity.threads.insert_or_assign(thread->first, thread->second);
    }
    // The map ascends, so walking it backward gives the newest quarters first and the limit cuts
    // off the oldest. Each is given as its start: quarter 2 becomes second 1800.
    for (auto quarter = quarterSessions_.rbegin();
         quarter != quarterSessions_.rend() && activity.promptTimes.size() < bucketLimit; ++quarter) {
        activity.promptTimes.push_back(Date(std::chrono::seconds(quarter->first * bucketSeconds)));
    }
    return activity;
}

}  // namespace kestrow
