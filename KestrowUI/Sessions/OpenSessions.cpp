/*
 * Keeps the list of open tabs, pinned ones first, with the rest ordered by hand or by latest
 * activity. Changes are made on a copy of the list, which goes back into the observable before the
 * change hook runs, so the hook finds the finished list. While a hold is on, tabs due to rise are
 * queued and a repeated sort is put off; releasing the last hold makes the sort first and the
 * moves after it. The marks and the window showing a session are kept beside the list by key, so
 * they have to follow when a key is replaced.
 */
#include "KestrowUI/Sessions/OpenSessions.h"

#include <algorithm>

namespace kestrow {

namespace {

// The predicate refers to the key instead of copying it, so it must not outlive the key.
auto withKey(const SessionKey& key) {
    return [&key](const SessionSummary& summary) { return summary.key == key; };
}

// Counts only the leading run of pinned tabs, so it is right only for a settled list, where no
// pinned tab stands below an unpinned one.
std::size_t pinnedCountOf(const std::vector<SessionSummary>& list) {
    std::size_t count = 0;
    while (count < list.size() && OpenSessions::isPinned(list[count])) ++count;
    return count;
}

bool listed(const std::vector<SessionSummary>& list, const SessionKey& key) {
    return std::any_of(list.begin(), list.end(), withKey(key));
}

std::vector<SessionKey> keysOf(const std::vector<SessionSummary>& list) {
    std::vector<SessionKey> keys;
    keys.reserve(list.size());
    for (const auto& summary : list) keys.push_back(summary.key);
    return keys;
}

}  // namespace

// Orders by kind of reason first, then windows by id text and opening. Two holds of the same kind
// that name no window are equivalent here, so a set in this order keeps one of them.
bool OpenSessions::Hold::operator<(const Hold& other) const {
    if (reason.index() != other.reason.index()) return reason.index() < other.reason.index();
    if (const auto* window = std::get_if<WindowID>(&reason)) {
        const auto& theirs = std::get<WindowID>(other.reason);
        if (window->id.text() != theirs.id.text()) return window->id.text() < theirs.id.text();
        return window->opening < theirs.opening;
    }
    return false;
}

// MARK: Queries

bool OpenSessions::contains(const SessionKey& key) const { return listed(sessions.get(), key); }

std::optional<WindowID> OpenSessions::window(const SessionKey& showing) const {
    const auto& shown = shownIn.get();
    auto found = shown.find(showing);
    if (found == shown.end()) return std::nullopt;
    return found->second;
}

// A window counts as visible unless setVisible has reported it unseen, so one that never reported
// is included.
bool OpenSessions::isInVisibleFront(const std::function<bool(const SessionKey&)>& accepts) const {
    for (const auto& [key, window] : shownIn.get()) {
        if (!unseenWindows.contains(window) && accepts(key)) return true;
    }
    return false;
}

bool OpenSessions::isAwaitingServer(const SessionKey& key) const { return awaitingServer.get().contains(key); }

std::optional<OpenSessions::LostProcess> OpenSessions::lostMark(const SessionKey& key) const {
    const auto& marks = lostProcess.get();
    auto found = marks.find(key);
    if (found == marks.end()) return std::nullopt;
    return found->second;
}

// By activity, the order of unpinned tabs is not the user's to set, so only pinned targets take a
// drop. move refuses the same cases.
bool OpenSessions::acceptsDrop(const SessionSummary& target) const {
    return !ordersByActivity.get() || isPinned(target);
}

int OpenSessions::pinnedCount() const { return static_cast<int>(pinnedCountOf(sessions.get())); }

// MARK: Arrivals and order

void OpenSessions::settle(std::vector<SessionSummary>& list) {
    // The partition is stable, so both the pinned and the unpinned tabs keep their order among
    // themselves.
    std::stable_partition(list.begin(), list.end(), isPinned);
}

std::size_t OpenSessions::arrivalIndex(const SessionSummary& summary, const std::vector<SessionSummary>& list) const {
    const bool pinned = isPinned(summary);
    // By activity a new tab goes on top of the unpinned ones, but under a hold it goes to the end
    // so that no row shifts. With 2 pinned tabs among 5 that is index 2, or index 5 while held;
    // arrive then queues it to rise later.
    if (ordersByActivity.get() && !pinned) {
        return holds.get().empty() ? pinnedCountOf(list) : list.size();
    }
    // The end is provisional for a pinned tab: the callers settle the list afterwards, which
    // brings it up behind the last pinned one.
    if (pinned) return list.size();
    // Manual order: just after the last unpinned tab of the same project.
    for (std::size_t index = list.size(); index-- > 0;) {
        if (isPinned(list[index])) continue;
        if (sameProject(summary.project, list[index].project)) return index + 1;
    }
    return list.size();
}

void OpenSessions::arrive(const SessionSummary& summary, std::vector<SessionSummary>& list) {
    const auto at = arrivalIndex(summary, list);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), summary);
    if (ordersByActivity.get() && !holds.get().empty() && !isPinned(summary)) wait(summary.key);
}

// Erasing first keeps one entry for a key and puts the latest last. moveUp lifts the keys in turn,
// so the last one ends highest.
void OpenSessions::wait(const SessionKey& key) {
    std::erase(waiting_, key);
    waiting_.push_back(key);
}

void OpenSessions::changed() {
    if (onChange) {
        // The hook is copied before the call so that it may replace onChange while it runs without
        // destroying the function being executed.
        auto hook = onChange;
        hook();
    }
}

void OpenSessions::add(const SessionSummary& summary) {
    auto list = sessions.get();
    auto found = std::find_if(list.begin(), list.end(), withKey(summary.key));
    if (found != list.end()) {
        *found = summary;
    } else {
        arrive(summary, list);
    }
    settle(list);
    sessions.set(std::move(list));
    changed();
}

// Unlike list, this puts new tabs at the end in the order given, whatever the ordering, and queues
// none to rise. Keys already listed, or repeated in the input, are passed over.
void OpenSessions::append(const std::vector<SessionSummary>& summaries) {
    auto list = sessions.get();
    const auto before = list.size();
    for (const auto& summary : summaries) {
        if (!listed(list, summary.key)) list.push_back(summary);
    }
    if (list.size() == before) return;
    settle(list);
    sessions.set(std::move(list));
    changed();
}

void OpenSessions::list(const std::vector<SessionSummary>& summaries) {
    auto list = sessions.get();
    bool arrived = false;
    for (const auto& summary : summaries) {
        if (listed(list, summary.key)) continue;
        // Each arrival sees the ones before it. By activity and without a hold, unpinned A and
        // then B both go in at the top, so B ends above A.
        arrive(summary, list);
        arrived = true;
    }
    if (!arrived) return;
    settle(list);
    sessions.set(std::move(list));
    changed();
}

void OpenSessions::refresh(const SessionSummary& summary) {
    // Every list the store hands over refreshes every tab: the tabs are copied only for a change.
    const auto& current = sessions.get();
    const auto standing = std::find_if(current.begin(), current.end(), withKey(summary.key));
    if (standing == current.end() || *standing == summary) return;
    auto list = current;
    // The copy has the same order, so the offset found in the current list points at the same tab.
    const auto found = list.begin() + (standing - current.begin());
    const bool pinChanged = isPinned(*found) != isPinned(summary);
    const bool newDate = found->lastActivityAt != summary.lastActivityAt;
    *found = summary;
    if (pinChanged) settle(list);
    sessions.set(std::move(list));
    // The hook hears only of a changed pin here; other new facts reach the observers of sessions
    // alone.
    if (pinChanged) changed();
    // The key leaves undated_ before the sort is repeated, so this time the tab is placed by its
    // date.
    if (newDate && undated_.erase(summary.key) > 0) sortAgain();
}

void OpenSessions::replace(const SessionKey& old, const SessionSummary& summary) {
    const SessionKey& fresh = summary.key;
    if (fresh == old) return;
    auto list = sessions.get();
    auto oldTab = std::find_if(list.begin(), list.end(), withKey(old));
    if (oldTab == list.end()) return;
    const auto i = static_cast<std::size_t>(oldTab - list.begin());

    // The marks and the queued move pass from the old key to the new one, so the tab is still
    // awaited, marked lost or due to rise under its new key.
    if (awaitingServer.get().contains(old)) {
        awaitingServer.modify([&](auto& keys) {
            keys.erase(old);
            keys.insert(fresh);
        });
    }
    if (auto mark = lostMark(old)) {
        lostProcess.modify([&](auto& marks) {
            marks.erase(old);
            marks[fresh] = *mark;
        });
    }
    if (ordersByActivity.get() || std::find(waiting_.begin(), waiting_.end(), old) != waiting_.end()) {
        // An entry the new key already had goes first, or the key would stand in the queue twice.
        std::erase(waiting_, fresh);
        std::replace(waiting_.begin(), waiting_.end(), old, fresh);
    }

    auto newTab = std::find_if(list.begin(), list.end(), withKey(fresh));
    const bool freshListedEarlier = newTab != list.end() && static_cast<std::size_t>(newTab - list.begin()) < i;
    // Ordered by activity, a tab of the new key that answered later than the old one stands where
    // its answer put it: the old tab only arrived there (a session taken back from tmux at a start,
    // before its conversation was known, lands on top), it did not answer since.
    const bool freshAnsweredLater = ordersByActivity.get() && newTab != list.end() && newTab->lastActivityAt > oldTab->lastActivityAt;
    // Two tabs may now stand for one session, and one must go. In manual order, with the new key
    // at 1 and the old at 4, the tab at 4 is removed. With the places swapped, the tab at 4 is
    // removed too and the one at 1 takes the new summary.
    if ((!ordersByActivity.get() && freshListedEarlier) || freshAnsweredLater) {
        // The tab of the new key keeps its place and its summary.
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
        std::erase_if(list, withKey(fresh));
        // The erase may have shifted the old tab and invalidated the iterators, so it is looked up
        // again by key.
        auto again = std::find_if(list.begin(), list.end(), withKey(old));
        if (again != list.end()) *again = summary;
    }
    settle(list);
    sessions.set(std::move(list));
    if (onReplace) {
        auto hook = onReplace;
        hook(old, fresh);
    }
    changed();
    if (undated_.erase(old) > 0) sortAgain();
}

void OpenSessions::remove(const std::set<SessionKey>& keys) {
    if (std::any_of(keys.begin(), keys.end(), [&](const SessionKey& key) { return awaitingServer.get().contains(key); })) {
        awaitingServer.modify([&](auto& waiting) {
            for (const auto& key : keys) waiting.erase(key);
        });
    }
    // Marks are cleared even for keys that have no tab; the hook runs only if a tab was really
    // removed.
    clearProcessLost(keys);
    auto list = sessions.get();
    const auto removed = std::erase_if(list, [&](const SessionSummary& summary) { return keys.contains(summary.key); });
    if (removed == 0) return;
    sessions.set(std::move(list));
    changed();
}

void OpenSessions::move(const SessionKey& key, const SessionKey& target) {
    if (key == target) return;
    auto list = sessions.get();
    auto from = std::find_if(list.begin(), list.end(), withKey(key));
    auto to = std::find_if(list.begin(), list.end(), withKey(target));
    if (from == list.end() || to == list.end()) return;
    // A drag cannot pin or unpin: both tabs must lie in the same part of the list.
    if (isPinned(*from) != isPinned(*to)) return;
    if (ordersByActivity.get() && !isPinned(*to)) return;
    // Inserting at the target's former index lands a tab dragged down just after the target and
    // one dragged up just before it.
    const auto toIndex = to - list.begin();
    // The index was taken before the erase, which invalidates the iterator to the target. In A B C
    // D, dragging A onto C inserts at 2 and gives B C A D; dragging D onto B inserts at 1 and
    // gives A D B C.
    auto moving = std::move(*from);
    list.erase(from);
    list.insert(list.begin() + toIndex, std::move(moving));
    sessions.set(std::move(list));
    changed();
}

// MARK: Windows

void OpenSessions::show(const std::optional<SessionKey>& key, const std::optional<SessionKey>& old,
                        const WindowID& window) {
    shownIn.modify([&](auto& shown) {
        if (old) {
            auto found = shown.find(*old);
            // The old entry goes only if it still names this window, since another window may have
            // taken the session over meanwhile.
            if (found != shown.end() && found->second == window) shown.erase(found);
        }
        if (key) shown.insert_or_assign(*key, window);
    });
}

void OpenSessions::setVisible(bool visible, const WindowID& window) {
    if (visible) {
        unseenWindows.erase(window);
        return;
    }
    unseenWindows.insert(window);
    // A window out of sight gives up its pointer hold, which would otherwise keep the rows still
    // and the queued moves waiting.
    hold(Hold::pointer(window), false);
}

void OpenSessions::windowClosed(const WindowID& window) {
    shownIn.modify([&](auto& shown) { std::erase_if(shown, [&](const auto& entry) { return entry.second == window; }); });
    unseenWindows.erase(window);
    hold(Hold::pointer(window), false);
}

// MARK: Marks

void OpenSessions::awaitServer(const std::set<SessionKey>& keys) {
    // Keys without a tab are dropped, so no mark is set for a session that is not open.
    std::set<SessionKey> kept;
    for (const auto& key : keys) {
        if (contains(key)) kept.insert(key);
    }
    awaitingServer.modify([&](auto& waiting) { waiting.insert(kept.begin(), kept.end()); });
}

// Ends the waiting of the matching keys and returns them; their tabs stay open. The matches are
// gathered first because erasing inside the loop would disturb the set being walked.
std::set<SessionKey> OpenSessions::stopAwaiting(const std::function<bool(const SessionKey&)>& matches) {
    std::set<SessionKey> removed;
    for (const auto& key : awaitingServer.get()) {
        if (matches(key)) removed.insert(key);
    }
    if (!removed.empty()) {
        awaitingServer.modify([&](auto& stored) {
            for (const auto& key : removed) stored.erase(key);
        });
    }
    return removed;
}

void OpenSessions::markProcessLost(const std::map<SessionKey, LostProcess>& marks) {
    lostProcess.modify([&](auto& stored) {
        for (const auto& [key, mark] : marks) {
            if (contains(key)) stored.insert_or_assign(key, mark);
        }
    });
}

void OpenSessions::clearProcessLost(const std::set<SessionKey>& keys) {
    lostProcess.modify([&](auto& stored) {
        for (const auto& key : keys) stored.erase(key);
    });
}

// MARK: Ordering by activity

void OpenSessions::setOrdersByActivity(bool on, bool sorting) {
    if (on == ordersByActivity.get()) return;
    // The order is recorded at a switch in either direction, before a sort can change it. Turning
    // the ordering off leaves the tabs where they stand and forgets the queued moves.
    orderBeforeFollowing = keysOf(sessions.get());
    followingTurns.set(followingTurns.get() + 1);
    ordersByActivity.set(on);
    if (!on) {
        waiting_.clear();
        return;
    }
    if (sorting) sortByActivity({});
}

void OpenSessions::sortByActivity(const std::set<SessionKey>& undated) {
    undated_.clear();
    sortWaits_ = false;
    if (!ordersByActivity.get()) return;
    auto list = sessions.get();
    // Undated tabs keep their places and the dated ones are dealt into the remaining places,
    // newest first. With A undated, B at 10 and C at 30, the order A B C becomes A C B. Equal
    // dates keep their order.
    std::vector<std::size_t> places;
    std::vector<SessionSummary> dated;
    for (std::size_t index = pinnedCountOf(list); index < list.size(); ++index) {
        if (undated.contains(list[index].key)) {
            undated_.insert(list[index].key);
            continue;
        }
        places.push_back(index);
        dated.push_back(list[index]);
    }
    std::stable_sort(dated.begin(), dated.end(), [](const SessionSummary& a, const SessionSummary& b) {
        return a.lastActivityAt > b.lastActivityAt;
    });
    for (std::size_t index = 0; index < places.size(); ++index) list[places[index]] = std::move(dated[index]);
    // Only the order of keys is compared, so a sort that moves nothing leaves the list, the moves
    // counter and the hook alone.
    if (keysOf(list) == keysOf(sessions.get())) return;
    sessions.set(std::move(list));
    moves.set(moves.get() + 1);
    changed();
}

// A tab the last sort left in place got its date: the sort is made again, once no hold keeps the
// rows still.
void OpenSessions::sortAgain() {
    if (!holds.get().empty()) {
        sortWaits_ = true;
        return;
    }
    // A copy is passed because sortByActivity takes a reference and clears undated_ first, which
    // would empty its own argument.
    sortByActivity(std::set<SessionKey>(undated_));
}

void OpenSessions::moveToTop(const SessionKey& key) {
    if (!ordersByActivity.get() || !contains(key)) return;
    if (holds.get().empty()) {
        moveUp({key});
    } else {
        wait(key);
    }
}

void OpenSessions::moveUp(const std::vector<SessionKey>& keys) {
    if (!ordersByActivity.get() || keys.empty()) return;
    auto list = sessions.get();
    bool moved = false;
    for (const auto& key : keys) {
        auto found = std::find_if(list.begin(), list.end(), withKey(key));
        // A queued key may have been closed or pinned since, and is passed over.
        if (found == list.end() || isPinned(*found)) continue;
        const auto top = list.begin() + static_cast<std::ptrdiff_t>(pinnedCountOf(list));
        if (found == top) continue;
        // Lifts one tab to the top of the unpinned part and shifts those above it down by one: P A
        // B C with P pinned becomes P C A B. The count of moves below rises once a call, however
        // many tabs rose.
        std::rotate(top, found, found + 1);
        moved = true;
    }
    if (!moved) return;
    sessions.set(std::move(list));
    moves.set(moves.get() + 1);
    changed();
}

void OpenSessions::hold(const Hold& hold, bool on) {
    if (on) {
        holds.modify([&](auto& current) { current.insert(hold); });
        return;
    }
    // Releasing a hold that is not on does nothing, so it cannot set off the work that waits for
    // the last release.
    if (!holds.get().contains(hold)) return;
    holds.modify([&](auto& current) { current.erase(hold); });
    // The sort comes before the queued moves, or it would put the tabs just lifted back by their
    // dates. Its change hook may set a new hold, so the holds are checked again before the moves.
    if (holds.get().empty() && sortWaits_) sortByActivity(std::set<SessionKey>(undated_));
    if (holds.get().empty() && !waiting_.empty()) {
        // The queue is emptied before moveUp, whose hook may queue further keys; they then stay
        // for a later release.
        auto taken = std::move(waiting_);
        waiting_.clear();
        moveUp(taken);
    }
}

void OpenSessions::releasePointers() {
    // A copy is walked because hold erases from the set itself. Menu holds stay, so the waiting
    // work runs here only if none is left.
    const auto current = holds.get();
    for (const auto& held : current) {
        if (!held.isMenu()) hold(held, false);
    }
}

// MARK: Projects

namespace {

// A linked worktree stands for its parent folder, so it shares a project with the main checkout.
// Paths on another machine go through a canonical form of their own.
std::string rootText(const ProjectRef& project) {
    const auto folder = project.worktreeParent().value_or(project.path);
    if (project.machine) return ProjectKey::canonicalOnAnotherMachine(folder.string());
    return ProjectKey::canonical(folder);
}

}  // namespace

// Sessions without a folder never share a project, not even with each other. The test is not
// symmetric: a folder without a repository belongs to a repository that contains it, so
// /src/app/docs as a matches the repository /src/app as b, but not the other way round.
bool OpenSessions::sameProject(const std::optional<ProjectRef>& a, const std::optional<ProjectRef>& b) {
    if (!a || !b) return false;
    if (a->machine != b->machine) return false;
    const auto rootA = rootText(*a);
    auto rootB = rootText(*b);
    if (rootA == rootB) return true;
    if (a->repositoryRoot || !b->repositoryRoot) return false;
    // The closing slash makes the prefix end at a folder boundary, so /src/app2 is not taken to
    // lie inside /src/app.
    if (!rootB.ends_with('/')) rootB += '/';
    return rootA.starts_with(rootB);
}

}  // namespace kestrow
