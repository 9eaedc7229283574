/*
 * Keeps interface-state rows, sessions, projects and marks in maps and vectors behind one mutex,
 * and records writes so that tests can compare them afterwards. Tests fill it through the put and
 * set methods, and steer it with atomic flags that make chosen calls throw. Held calls stop in a
 * shared wait until release(), which lets a test act while a read is in progress. Observers of the
 * session list are remembered, and publishRows() sends them the stored sessions anew. The mutex is
 * not recursive, so a method must not hold it while calling another one that locks.
 */
#pragma once

#include "KestrowModel/KestrowError.h"
#include "KestrowModel/RemoteControlNameStore.h"
#include "KestrowModel/SessionStore.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrow::testing {

// A store of interface-state rows and sessions in memory, for the window model's tests. Reads
// of rows and sessions can be scripted to fail, and can be held until the test lets them go
// (they run on the interface's worker threads, so holding them blocks no test).
class FakeSessionStore final : public SessionStore, public RemoteControlNameStore {
public:
    // Held reads wait here until release().
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            // The flag changes under the same mutex the waiting calls check it with, so a call
            // about to wait cannot miss the wake-up. The inner scope drops the lock before
            // notifying, so woken threads need not queue behind this one.
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    int waitingReads() const { return waiting_.load(); }
    // Held reads of one key's row; other held reads (another model's row) are not among them.
    int waitingReadsOf(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto found = waitingKeys_.find(key);
        return found == waitingKeys_.end() ? 0 : found->second;
    }

    void putRow(const std::string& key, const std::string& json) {
        std::lock_guard lock(mutex_);
        rows_[key] = bytesOf(json);
    }
    std::optional<std::string> row(const std::string& key) const {
        std::lock_guard lock(mutex_);
        auto found = rows_.find(key);
        if (found == rows_.end()) return std::nullopt;
        return stringOf(found->second);
    }
    int writes() const {
        std::lock_guard lock(mutex_);
        return writes_;
    }
    void putSession(const SessionSummary& summary) {
        std::lock_guard lock(mutex_);
        // Replaces an earlier summary under the same key, so a test can put a session again to
        // change it.
        sessions_.insert_or_assign(summary.key, summary);
    }

    // Atomic because a test sets these flags from its own thread while worker threads may be
    // reading, and the methods check several of them without the lock.
    std::atomic<bool> failRowReads{false};
    std::atomic<bool> failRowWrites{false};
    std::atomic<bool> failSessionReads{false};
    std::atomic<bool> failListReads{false};
    std::atomic<bool> failPinnedRead{false};
    std::atomic<bool> failPinWrites{false};
    std::atomic<bool> failRebinds{false};
    // The next this many reads of the user projects fail; each read and each application of the
    // folder rules is counted.
    mutable std::atomic<int> failProjectReads{0};
    mutable std::atomic<int> projectReads{0};
    std::atomic<int> folderRuleApplications{0};
    std::atomic<bool> failFolderRules{false};
    // Fails only the writes that set this flag (1 pinned, 0 unpinned); -1 fails none.
    std::atomic<int> failPinsTo{-1};

    std::optional<Bytes> uiState(const std::string& key) const override {
        // Waits before taking the lock, because waitIfHeld() locks the same mutex itself. The
        // failure flag is looked at after the wait, so a test can decide while a read is held
        // whether it will fail.
        waitIfHeld(&key);
        std::lock_guard lock(mutex_);
        ++uiStateReads_[key];
        if (failRowReads) throw std::runtime_error("disk I/O error");
        auto found = rows_.find(key);
        if (found == rows_.end()) return std::nullopt;
        return found->second;
    }
    // Reads of one key's row that have been answered (or failed), held ones not among them.
    int uiStateReads(const std::string& key) const {
        std::lock_guard lock(mutex_);
        const auto found = uiStateReads_.find(key);
        return found == uiStateReads_.end() ? 0 : found->second;
    }
    void setUIState(const std::optional<Bytes>& document, const std::string& key) override {
        // A failed write leaves the row as it was and is not counted in writes().
        if (failRowWrites) throw std::runtime_error("database is locked");
        std::lock_guard lock(mutex_);
        // Removing a row by passing no document counts as a write too, even if there was no such
        // row.
        ++writes_;
        if (document) {
            rows_[key] = *document;
        } else {
            rows_.erase(key);
        }
    }
    std::optional<SessionSummary> session(const SessionKey& key) const override {
        // Counted before the wait, unlike the row reads: a held session read already shows in
        // sessionReads().
        ++sessionReads_;
        waitIfHeld();
        if (failSessionReads) throw std::runtime_error("disk I/O error");
        std::lock_guard lock(mutex_);
        auto found = sessions_.find(key);
        if (found == sessions_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<SessionSummary> sessions(const SessionFilter& filter) const override {
        // Pinned reads and other list reads fail independently, so a test can break one and keep
        // the other working.
        if (filter.pinnedOnly && failPinnedRead) throw std::runtime_error("disk I/O error");
        if (!filter.pinnedOnly && failListReads) throw std::runtime_error("disk I/O error");
        std::lock_guard lock(mutex_);
        std::vector<SessionSummary> matching;
        // Only pinnedOnly, showArchived and machine narrow the result here; other fields of the
        // filter have no effect.
        for (const auto& [key, summary] : sessions_) {
            (void)key;
            if (filter.pinnedOnly && !summary.isPinned) continue;
            if (!filter.showArchived && summary.isArchived) continue;
            if (filter.machine && filter.machine->machine != summary.machine()) continue;
            matching.push_back(summary);
        }
        // Newest creation first; a session without a creation time is ordered as Date{}. The sort
        // is stable, so equal times keep the key order of the map.
        std::stable_sort(matching.begin(), matching.end(), [](const auto& a, const auto& b) {
            return a.createdAt.value_or(Date{}) > b.createdAt.value_or(Date{});
        });
        return matching;
    }
    void recordOpened(const SessionKey& key, Date at) override {
        std::lock_guard lock(mutex_);
        opened_.emplace_back(key, at);
    }
    std::vector<std::pair<SessionKey, Date>> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

    // The main session list's observation hands over these rows once and stays open.
    void listRows(std::vector<SessionSummary> rows) {
        std::lock_guard lock(mutex_);
        listed_ = std::move(rows);
    }
    // With listsRows set, each observation lists the stored sessions at once and again at every
    // publishRows(); else (and without listRows) it ends at once.
    std::atomic<bool> listsRows{false};
    using SessionStore::observeSessions;
    Stream<SessionListResult> observeSessions(const SessionFilter& filter, ObservationPriority) const override {
        std::optional<std::vector<SessionSummary>> listed;
        {
            std::lock_guard lock(mutex_);
            listed = listed_;
        }
        // Rows given to listRows() go out as they are, without the filter being applied.
        // Observations for project members or for archived sessions alone skip them and follow
        // listsRows instead.
        if (listed && !filter.userProjectMembers && !filter.archivedOnly) {
            auto [stream, continuation] = Stream<SessionListResult>::make();
            continuation.yield(SessionListResult{*listed});
            std::lock_guard lock(mutex_);
            // Registered as well, so a later publishRows() reaches this observer, but with the
            // stored sessions and not with the listed rows it began with.
            observers_.emplace_back(filter, continuation);
            return std::move(stream);
        }
        if (!listsRows) return Stream<SessionListResult>::finished();
        auto [stream, continuation] = Stream<SessionListResult>::make();
        // Must run before the lock is taken, since sessions() takes it too. With failListReads
        // set, the exception leaves this call and no stream is returned.
        continuation.yield(sessions(filter));
        std::lock_guard lock(mutex_);
        observers_.emplace_back(filter, continuation);
        return std::move(stream);
    }
    void publishRows() const {
        // Works on a copy so that the lock is free while sessions() runs for each observer;
        // holding it through the loop would deadlock.
        std::vector<std::pair<SessionFilter, Stream<SessionListResult>::Continuation>> observers;
        {
            std::lock_guard lock(mutex_);
            observers = observers_;
        }
        for (const auto& [filter, continuation] : observers) continuation.yield(sessions(filter));
    }
    std::vector<ProjectRef> projects() const override {
        std::lock_guard lock(mutex_);
        return projects_;
    }
    void putProjects(std::vector<ProjectRef> projects) {
        std::lock_guard lock(mutex_);
        projects_ = std::move(projects);
    }
    std::vector<UserQuery> queries(const SessionKey&, int) const override { return {}; }
    std::optional<std::filesystem::path> transcriptPath(const SessionKey&) const override { return std::nullopt; }
    std::vector<SessionTranscript> threadTranscripts(const SessionKey&) const override { return {}; }
    std::optional<SessionSummary> newestSegment(const SessionKey&) const override { return std::nullopt; }
    // A search answers these hits, up to its limit, whatever it is asked.
    void putHits(std::vector<SearchHit> hits) {
        std::lock_guard lock(mutex_);
        hits_ = std::move(hits);
    }
    std::vector<SearchHit> search(const std::string&, int limit, const std::optional<ProjectKey>&) const override {
        std::lock_guard lock(mutex_);
        std::vector<SearchHit> hits = hits_;
        // With three hits and a limit of 2, the first two remain, in the order they were put.
        if (hits.size() > static_cast<std::size_t>(limit)) hits.erase(hits.begin() + limit, hits.end());
        return hits;
    }
    std::optional<std::string> remoteControlName(const std::string& conversationID,
                                                 const std::optional<MachineID>& machine) const override {
        std::lock_guard lock(mutex_);
        auto found = remoteControlNames_.find({conversationID, machine});
        return found == remoteControlNames_.end() ? std::nullopt : std::optional(found->second);
    }
    void recordRemoteControlName(const std::string& name, const std::string& conversationID,
                                 const std::optional<MachineID>& machine, Date, bool replacing) override {
        std::lock_guard lock(mutex_);
        // Names are kept per conversation and machine, so one conversation can have a different
        // name on each machine. Without replacing, a name already recorded stays and the new one
        // is dropped.
        if (replacing) {
            remoteControlNames_[{conversationID, machine}] = name;
        } else {
            remoteControlNames_.try_emplace({conversationID, machine}, name);
        }
    }
    void putArtifacts(const SessionKey& key, std::vector<SessionArtifact> artifacts) {
        std::lock_guard lock(mutex_);
        artifacts_[key] = std::move(artifacts);
    }
    // Artifact reads wait for release() only when this is set.
    std::atomic<bool> holdsArtifacts{false};
    std::vector<SessionArtifact> artifacts(const std::vector<SessionKey>& threads) const override {
        if (holdsArtifacts) waitIfHeld();
        std::lock_guard lock(mutex_);
        std::vector<SessionArtifact> found;
        // Results follow the order of the keys asked for. A key without artifacts adds nothing,
        // and a key given twice adds its artifacts twice.
        for (const auto& key : threads) {
            if (auto entry = artifacts_.find(key); entry != artifacts_.end()) {
                found.insert(found.end(), entry->second.begin(), entry->second.end());
            }
        }
        return found;
    }
    std::vector<ArtifactHit> artifactHits(const std::optional<ProjectKey>&) const override { return {}; }
    ListActivity listActivity() const override {
        // Counted before the failure check, so attempts that fail are included in activityReads().
        ++activityReads_;
        if (failActivityReads) throw std::runtime_error("disk I/O error");
        std::lock_guard lock(mutex_);
        return activity_;
    }
    void setActivity(ListActivity activity) {
        std::lock_guard lock(mutex_);
        activity_ = std::move(activity);
    }
    int activityReads() const { return activityReads_.load(); }
    std::atomic<bool> failActivityReads{false};
    // Held like reads; the names reach the stored session's title in the order written.
    void setUserName(const std::optional<std::string>& name, const SessionKey& key) override {
        waitIfHeld();
        std::lock_guard lock(mutex_);
        // The record keeps a none as well, and so does the mark; the stored session's displayName
        // changes only when there is a name, so clearing one leaves the old title standing.
        userNames_.push_back(name);
        marks_[key].userName = name;
        if (auto found = sessions_.find(key); found != sessions_.end() && name) found->second.displayName = *name;
    }
    std::optional<SessionUserMarks> userMarks(const SessionKey& key) const override {
        std::lock_guard lock(mutex_);
        auto found = marks_.find(key);
        if (found == marks_.end()) return std::nullopt;
        return found->second;
    }
    std::vector<std::optional<std::string>> userNames() const {
        std::lock_guard lock(mutex_);
        return userNames_;
    }
    // The overloads for a single key keep nothing, and neither does archiving; a pin is recorded
    // only through the overload that takes several keys.
    void setPinned(bool, const SessionKey&) override {}
    void setArchived(bool, const SessionKey&) override {}
    void setArchived(bool, const std::vector<SessionKey>&) override {}
    void setPinned(bool pinned, const std::vector<SessionKey>& keys) override {
        waitIfHeld();
        // Checked after the wait and before anything is recorded, so pinWrites() lists successful
        // writes alone. With failPinsTo at 0, for example, unpinning throws while pinning goes
        // through.
        if (failPinWrites || failPinsTo == int(pinned)) throw std::runtime_error("database is locked");
        std::lock_guard lock(mutex_);
        pinWrites_.emplace_back(pinned, keys);
        // Only the marks change. The isPinned of a stored summary stays as it was put, so a
        // pinnedOnly read does not reflect these writes.
        for (const auto& key : keys) marks_[key].isPinned = pinned;
    }
    std::vector<std::pair<bool, std::vector<SessionKey>>> pinWrites() const {
        std::lock_guard lock(mutex_);
        return pinWrites_;
    }
    void setTags(const std::vector<std::string>&, const SessionKey&) override {}
    bool hasOpenedAnySession() const override {
        // Shares the flag of the list reads; otherwise the answer is false, whatever
        // recordOpened() has been told.
        if (failListReads) throw std::runtime_error("the database is locked");
        return false;
    }
    void setProjectOverride(const std::optional<std::filesystem::path>& folder, const SessionKey& key) override {
        std::lock_guard lock(mutex_);
        projectOverrides_.emplace_back(folder, key);
    }
    std::vector<std::pair<std::optional<std::filesystem::path>, SessionKey>> projectOverrides() const {
        std::lock_guard lock(mutex_);
        return projectOverrides_;
    }
    std::vector<UserProject> userProjects() const override {
        ++projectReads;
        // Counts down one per failed read: set to 2, two reads throw and the third answers, and
        // projectReads has then grown by three.
        if (failProjectReads > 0) {
            --failProjectReads;
            throw std::runtime_error("the database is locked");
        }
        std::lock_guard lock(mutex_);
        return userProjects_;
    }
    void saveUserProject(const UserProject& project) override {
        std::lock_guard lock(mutex_);
        // Appends without looking for the same id, so changing a stored project goes through
        // updateUserProject() instead.
        userProjects_.push_back(project);
    }
    std::optional<UserProject> updateUserProject(const UserProjectID& id, const std::function<void(UserProject&)>& change) override {
        std::lock_guard lock(mutex_);
        // Counts attempts, including one for an id that is not found, which returns none.
        ++projectUpdates_;
        for (auto& project : userProjects_) {
            if (project.id == id) {
                // Runs with the mutex held, so the callback must not call back into this store.
                // The project returned is a copy taken after the change.
                change(project);
                return project;
            }
        }
        return std::nullopt;
    }
    int projectUpdates() const {
        std::lock_guard lock(mutex_);
        return projectUpdates_;
    }
    void deleteUserProject(const UserProjectID& id) override {
        std::lock_guard lock(mutex_);
        // Noted even when no stored project has this id, so a test sees each deletion that was
        // asked for.
        deletedProjects_.push_back(id);
        std::erase_if(userProjects_, [&](const UserProject& project) { return project.id == id; });
    }
    std::vector<UserProjectID> deletedProjects() const {
        std::lock_guard lock(mutex_);
        return deletedProjects_;
    }
    // The defaulted equality lets a test compare whole recorded writes, time included.
    struct Membership {
        bool member;
        std::vector<SessionKey> keys;
        UserProjectID project;
        Date at;
        bool operator==(const Membership&) const = default;
    };
    void setMembership(bool member, const std::vector<SessionKey>& keys, const UserProjectID& project, Date at) override {
        std::lock_guard lock(mutex_);
        // Failing by project lets a test break one write among several; the failed one is not
        // recorded. The set is not atomic and is filled directly, so fill it before such writes
        // can run on another thread.
        if (failMembershipOf.contains(project.rawValue)) throw std::runtime_error("database is locked");
        memberships_.push_back({member, keys, project, at});
    }
    std::vector<Membership> memberships() const {
        std::lock_guard lock(mutex_);
        return memberships_;
    }
    // Membership writes of these projects fail.
    std::set<std::string> failMembershipOf;
    std::optional<UserProjectSnapshot> snapshot(const UserProjectID&) const override { return std::nullopt; }
    void revertUserProject(const UserProjectID&, const std::optional<UserProjectSnapshot>&,
                           const std::optional<UserProjectSnapshot>&) override {}
    void applyFolderRules() override {
        // Applications that fail are counted too; apart from the count, no rule is evaluated and
        // no session changes.
        ++folderRuleApplications;
        if (failFolderRules) throw std::runtime_error("disk I/O error");
    }
    std::int64_t folderMatchCount(const std::vector<ProjectFolderRule>&, const std::optional<UserProjectID>&) const override {
        return 0;
    }
    void setTheme(const std::optional<ThemeID>&, const UserProjectID&) override {}
    void rebind(const SessionKey& from, const SessionKey& to) override {
        if (failRebinds) throw std::runtime_error("database is locked");
        std::lock_guard lock(mutex_);
        // Only the pair is recorded: sessions, marks and artifacts stay under the old key.
        rebinds_.emplace_back(from, to);
    }
    std::vector<std::pair<SessionKey, SessionKey>> rebinds() const {
        std::lock_guard lock(mutex_);
        return rebinds_;
    }
    int sessionReads() const { return sessionReads_.load(); }
    // Themes are not kept here: the library reads as empty and the theme setters do nothing.
    ThemeLibrary themeLibrary() const override { return {}; }
    void saveTheme(const TerminalTheme&) override {}
    void deleteTheme(const ThemeID&) override {}
    void setTheme(const std::optional<ThemeID>&, const SessionKey&) override {}
    void setTheme(const std::optional<ThemeID>&, const ProjectKey&) override {}
    void setAppThemeChoice(const ThemeChoice&) override {}

private:
    void waitIfHeld(const std::string* key = nullptr) const {
        // Needs a unique_lock because the condition variable gives the mutex up while waiting;
        // that is what lets other calls, release() included, get in.
        std::unique_lock lock(mutex_);
        // Raised under the lock before the wait, so a test that sees the count during a hold knows
        // the call has got this far. Two held row reads of "a" and one held session read give
        // waitingReads() 3 and waitingReadsOf("a") 2. When nothing is held, both counts fall again
        // at once.
        ++waiting_;
        if (key) ++waitingKeys_[*key];
        changed_.wait(lock, [&] { return !held_; });
        if (key) --waitingKeys_[*key];
        --waiting_;
    }

    // Mutable, like the counters and observers, because const reads must lock and count as well.
    mutable std::mutex mutex_;
    std::vector<std::optional<std::string>> userNames_;
    std::map<SessionKey, SessionUserMarks> marks_;
    std::vector<ProjectRef> projects_;
    std::vector<UserProject> userProjects_;
    std::vector<UserProjectID> deletedProjects_;
    int projectUpdates_ = 0;
    mutable std::condition_variable changed_;
    mutable std::atomic<int> waiting_{0};
    mutable std::map<std::string, int> waitingKeys_;
    bool held_ = false;
    std::map<std::string, Bytes> rows_;
    mutable std::map<std::string, int> uiStateReads_;
    std::map<SessionKey, SessionSummary> sessions_;
    std::vector<SearchHit> hits_;
    std::map<std::pair<std::string, std::optional<MachineID>>, std::string> remoteControlNames_;
    std::vector<std::pair<SessionKey, Date>> opened_;
    int writes_ = 0;
    mutable std::atomic<int> sessionReads_{0};
    mutable std::atomic<int> activityReads_{0};
    ListActivity activity_;
    // Entries are only added, so publishRows() yields to each observation made since the store was
    // created.
    mutable std::vector<std::pair<SessionFilter, Stream<SessionListResult>::Continuation>> observers_;
    std::vector<std::pair<bool, std::vector<SessionKey>>> pinWrites_;
    std::vector<std::pair<std::optional<std::filesystem::path>, SessionKey>> projectOverrides_;
    std::vector<std::pair<SessionKey, SessionKey>> rebinds_;
    // None and an empty list differ: none lets an observation fall through to listsRows, while an
    // empty list opens a stream that delivers no rows.
    std::optional<std::vector<SessionSummary>> listed_;
    std::vector<Membership> memberships_;
    std::map<SessionKey, std::vector<SessionArtifact>> artifacts_;
};

}  // namespace kestrow::testing
