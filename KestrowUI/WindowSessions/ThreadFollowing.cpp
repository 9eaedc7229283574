/*
 * Brings the tabs of one conversation together on one tab and moves that tab along as the session
 * list changes. noteRowKeys compares a new list's keys with the last ones and, when one has gone,
 * starts a fold, a background task of one or more passes. A pass asks the store for the
 * conversation of tabs that lack one, replaces later tabs of a thread with its first, and ends in
 * follow, which matches tabs to rows and moves them through replaceTab. Two flags let one task
 * serve requests that overlap.
 */
#include "KestrowUI/WindowSessions/ThreadFollowing.h"

#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/ThreadIdentity.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrow {

ThreadFollowing::ThreadFollowing(std::shared_ptr<WindowSessions> sessions, std::shared_ptr<OpenSessions> openSessions,
                                 std::shared_ptr<SessionRunner> runner, std::shared_ptr<SessionStore> store)
    : sessions_(std::move(sessions)),
      openSessions_(std::move(openSessions)),
      runner_(std::move(runner)),
      store_(std::move(store)) {}

void ThreadFollowing::follow(const SessionList& rows) {
    // Each row stands for itself, so the moves point into the rows, which have to stay alive until
    // the last move is made.
    follow(rows, [](const SessionSummary& row) { return &row; });
}

void ThreadFollowing::follow(const SessionList& rows,
                             const std::function<const SessionSummary*(const SessionSummary&)>& standIn) {
    const auto& tabs = openSessions_->sessions.get();
    // The checks further down ask the runner what is live, so without one no tab is moved.
    if (!runner_ || tabs.empty()) {
        return;
    }
    // This runs on every list the store hands over: the few threads of the tabs are looked for
    // among the rows, where they stand, and a thread met twice goes by its later row.
    std::unordered_map<ThreadIdentity, const SessionSummary*> byThread;
    std::unordered_set<std::string_view> conversations;
    for (const auto& tab : tabs) {
        if (auto thread = ThreadIdentity::of(tab)) {
            byThread.emplace(std::move(*thread), nullptr);
            conversations.insert(*tab.conversationID);
        }
    }
    if (byThread.empty()) {
        return;
    }
    for (const auto& listed : rows) {
        if (!listed.conversationID || !conversations.contains(*listed.conversationID)) continue;
        const SessionSummary* row = standIn(listed);
        if (!row) continue;
        auto thread = ThreadIdentity::of(*row);
        if (!thread) continue;
        // If the first and fourth rows belong to one thread, the fourth is what remains here. The
        // same conversation id on another machine makes a different thread and does not match.
        if (auto found = byThread.find(*thread); found != byThread.end()) found->second = row;
    }
    // Decided over the tabs as they stand, then moved: a move changes the tab list, not what the
    // next tab's checks read.
    std::vector<std::pair<SessionKey, const SessionSummary*>> moves;
    for (const auto& tab : tabs) {
        auto thread = ThreadIdentity::of(tab);
        if (!thread) continue;
        // The thread of each tab was entered above from this same list, so the lookup finds it;
        // null means that no row came for it.
        const SessionSummary* row = byThread.at(*thread);
        if (!row || row->key == tab.key) continue;
        // A tab whose process has ended keeps showing that session.
        if (auto live = runner_->runningRecord(tab.key); live && live->hasEnded()) continue;
        // The row's conversation is live under another key.
        if (auto rowKey = runner_->runningKey(*row); rowKey && rowKey != runner_->runningKey(tab)) continue;
        if (OpenSessions::isPinnedInList(*row) != OpenSessions::isPinnedInList(tab)) continue;
        moves.emplace_back(tab.key, row);
    }
    for (const auto& [key, row] : moves) sessions_->replaceTab({key}, *row);
}

void ThreadFollowing::noteRowKeys(const SessionList& rows, std::size_t kept, bool unchanged) {
    const auto& seen = rowKeysSeen.get();
    // The keys seen follow every list this window reconciles from its first, as the kept keys do;
    // the same keys again leave them as they are.
    if (seen && seen->size() == kept && unchanged) return;
    std::set<SessionKey> keys;
    for (const auto& row : rows) keys.insert(row.key);
    // Worked out before the new keys replace the old ones. From {a, b} to {b, c}, a has gone and a
    // fold starts; from {a} to {a, b} nothing has. The first list has nothing to compare with and
    // counts as a change.
    const bool anyGone = !seen || std::any_of(seen->begin(), seen->end(),
                                              [&](const SessionKey& key) { return !keys.contains(key); });
    rowKeysSeen.set(std::move(keys));
    if (anyGone) {
        fold();
    }
}

void ThreadFollowing::fold() {
    if (folding.get()) {
        foldAgain.set(true);
        return;
    }
    // Set before the task is made, so that a call arriving during the fold only raises foldAgain
    // and starts no second task.
    folding.set(true);
    std::weak_ptr<ThreadFollowing> weak = weak_from_this();
    foldTask_ = UITask([weak](std::stop_token) -> QCoro::Task<> { co_await foldPasses(weak); }, "fold threads");
}

QCoro::Task<> ThreadFollowing::foldPasses(std::weak_ptr<ThreadFollowing> weak) {
    while (true) {
        if (auto following = weak.lock()) {
            // Cleared before the pass, not after it: a request that comes during one of the waits
            // raises it again and gets a further pass.
            following->foldAgain.set(false);
        } else {
            co_return;
        }
        co_await foldPass(weak);
        auto following = weak.lock();
        if (!following) co_return;
        // There is no wait between this check and the clearing of folding, so on the main thread
        // no request can fall between the two and be lost.
        if (!following->foldAgain.get()) {
            following->folding.set(false);
            co_return;
        }
    }
}

QCoro::Task<> ThreadFollowing::foldPass(std::weak_ptr<ThreadFollowing> weak) {
    auto guard = guardOwner(std::move(weak));
    std::shared_ptr<SessionStore> store;
    std::set<SessionKey> seen;
    std::vector<SessionSummary> tabs;
    if (auto following = guard.lock()) {
        // These are copies, since the tab list and the keys seen can change while the loop waits
        // for the store.
        store = following->store_;
        seen = following->rowKeysSeen.get().value_or(std::set<SessionKey>{});
        tabs = following->openSessions_->sessions.get();
    } else {
        co_return;
    }
    for (const auto& tab : tabs) {
        // Only a tab with neither a conversation id nor a listed row needs the store. Before the
        // first list the set is empty, and each tab without an id is read.
        if (tab.conversationID || seen.contains(tab.key)) {
            continue;
        }
        auto reading = readStoredSession(store, tab.key);
        const std::optional<SessionSummary> found = co_await std::move(reading);
        auto following = guard.lock();
        if (!following) co_return;
        if (!found || !found->conversationID) {
            continue;
        }
        // The stored summary may not have the pin just set, so that pin is laid over it before the
        // refresh.
        following->sessions_->refresh(following->window.withPendingPin(*found));
    }

    auto following = guard.lock();
    if (!following) co_return;
    std::unordered_map<ThreadIdentity, SessionSummary> first;
    // Read afresh because the tabs may have changed during the waits, and copied because
    // replaceTab changes the list this loop would otherwise be walking.
    for (const auto now = following->openSessions_->sessions.get(); const auto& tab : now) {
        auto thread = ThreadIdentity::of(tab);
        if (!thread) continue;
        // With tabs 1, 2 and 3 of threads x, y and x, tab 3 is replaced with the summary of tab 1.
        if (auto earlier = first.find(*thread); earlier != first.end()) {
            following->sessions_->replaceTab({tab.key}, earlier->second);
        } else {
            first.emplace(*thread, tab);
        }
    }
    following->sessions_->listRunning(following->window.rows());
    // Comes after the folding, so that the tab left for a thread is the one that moves to its
    // latest row.
    following->follow(following->window.rows());
}

}  // namespace kestrow
