#include "KestrowCore/Store/ListActivityCache.h"

#include "KestrowCore/Store/SessionRow.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace kestrow {

namespace {

// Every timed prompt of the listed sessions, a session's prompts together: no sort, no window.
const std::string& listedPromptsSQL(bool chosen) {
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

std::string sessionIDArray(const std::unordered_set<std::int64_t>& ids) {
    std::string array = "[";
    for (const auto id : ids) {
        if (array.size() > 1) array += ',';
        array += std::to_string(id);
    }
    return array + "]";
}

std::optional<MachineID> threadMachine(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MachineID::fromRawValue(text);
}

}  // namespace

void ListActivityCache::databaseDidCommit(const DatabaseChanges& changes) {
    if (!tracking_.load()) return;
    std::lock_guard lock(pendingLock_);
    if (changes.everything) pending_.everything = true;
    pending_.sessions.insert(changes.rows.begin(), changes.rows.end());
}

ListActivityCache::Pending ListActivityCache::takePending() {
    std::lock_guard lock(pendingLock_);
    return std::exchange(pending_, Pending());
}

void ListActivityCache::giveBack(Pending pending) {
    std::lock_guard lock(pendingLock_);
    pending_.everything = pending_.everything || pending.everything;
    pending_.sessions.merge(pending.sessions);
}

ListActivity ListActivityCache::read(DatabaseWriter& writer) {
    std::lock_guard reading(readLock_);
    tracking_.store(true);
    // Taken before the read begins: a commit the read cannot see is told after this, and stays
    // pending for the next read.
    Pending pending = takePending();
    const bool whole = !loaded_ || pending.everything;
    if (whole || !pending.sessions.empty()) {
        try {
            SessionMap read = writer.read(
                [&](DatabaseConnection& db) { return readSessions(db, whole ? nullptr : &pending.sessions); });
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

ListActivityCache::SessionMap ListActivityCache::readSessions(DatabaseConnection& db,
                                                              const std::unordered_set<std::int64_t>* ids) {
    SessionMap sessions;
    StatementArguments arguments;
    arguments.emplace_back(bucketSeconds);
    if (ids) arguments.emplace_back(sessionIDArray(*ids));
    db.forEachRow(listedPromptsSQL(ids != nullptr), arguments, [&](const Row& row) {
        const std::int64_t id = row.int64("id").value_or(0);
        auto [entry, added] = sessions.try_emplace(id);
        SessionPrompts& session = entry->second;
        if (added) {
            session.thread.machine = row.text("machine").value_or("");
            session.thread.conversation = row.text("conversation_id");
            if (!session.thread.conversation) session.thread.solo = row.text("session_key");
        }
        if (const auto day = row.real("j")) session.days.push_back(*day);
        if (const auto time = row.textView("ts"); time && (session.newest.empty() || *time > session.newest)) {
            session.newest = std::string(*time);
        }
        if (const auto quarter = row.int64("bucket")) session.quarters.push_back(*quarter);
    });
    for (auto& [id, session] : sessions) {
        std::sort(session.days.begin(), session.days.end());
        std::sort(session.quarters.begin(), session.quarters.end());
        session.quarters.erase(std::unique(session.quarters.begin(), session.quarters.end()), session.quarters.end());
    }
    return sessions;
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
    for (const auto& [thread, ids] : threadSessions_) recompute(thread);
    loaded_ = true;
}

void ListActivityCache::replace(const std::unordered_set<std::int64_t>& ids, SessionMap sessions) {
    std::vector<ThreadKey> touched;
    for (const auto id : ids) {
        const auto old = sessions_.find(id);
        if (old == sessions_.end()) continue;
        countQuarters(old->second, -1);
        auto& members = threadSessions_[old->second.thread];
        members.erase(id);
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
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
    for (const ThreadKey& thread : touched) recompute(thread);
}

void ListActivityCache::countQuarters(const SessionPrompts& session, int change) {
    for (const auto quarter : session.quarters) {
        const auto count = quarterSessions_[quarter] += change;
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
    std::sort(days.begin(), days.end());
    bool returned = false;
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
    threads_.insert_or_assign(thread, std::move(result));
}

ListActivity ListActivityCache::current() const {
    ListActivity activity;
    activity.threads.reserve(threads_.size());
    for (const auto& [key, thread] : threads_) {
        if (thread) activity.threads.insert_or_assign(thread->first, thread->second);
    }
    for (auto quarter = quarterSessions_.rbegin();
         quarter != quarterSessions_.rend() && activity.promptTimes.size() < bucketLimit; ++quarter) {
        activity.promptTimes.push_back(Date(std::chrono::seconds(quarter->first * bucketSeconds)));
    }
    return activity;
}

}  // namespace kestrow
