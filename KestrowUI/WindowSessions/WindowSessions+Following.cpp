/*
 * Carries changed summaries and changed keys into one window's front session, the shared tab list,
 * the use order and the selections, and lists sessions the runner holds without a tab. The front
 * is a copy of a summary kept apart from the tab's own, so a refresh has to reach both, and
 * frontFollowsItsTab brings a front back in line with its tab. When a session changes key,
 * replaceTab swaps the tab first and follow then moves whatever in this window still names the old
 * key. Sessions from the runner are matched to tabs and stored rows through runningKey, so one
 * session is not listed twice under two keys.
 */
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include "KestrowUI/Sessions/OpenSessions.h"

#include <algorithm>
#include <set>
#include <string_view>

namespace kestrow {

void WindowSessions::refresh(const SessionSummary& summary) {
    if (runner_) {
        runner_->note(summary);
    }
    if (holds(summary.key)) {
        setOpenSession(summary);
    }
    openSessions_->refresh(summary);
}

// fresher gives a pointer to the caller's row, or null when it has none. The pointers are kept
// until the last loop, so the rows must stay in place for the whole call.
void WindowSessions::takeFresher(const std::function<const SessionSummary*(const SessionKey&)>& fresher) {
    if (const auto& front = openSession()) {
        if (const auto* row = fresher(front->key); row && *row != *front) {
            setOpenSession(*row);
        }
    }
    // Only a tab's own refresh changes its summary, so an equal row changes nothing. The tabs are
    // compared where they stand and refreshed after: a refresh replaces the list of tabs.
    std::vector<const SessionSummary*> refreshed;
    for (const auto& tab : openSessions_->sessions.get()) {
        if (const auto* row = fresher(tab.key); row && *row != tab) refreshed.push_back(row);
    }
    for (const auto* row : refreshed) openSessions_->refresh(*row);
}

void WindowSessions::listPinned(const std::vector<const SessionSummary*>& summaries,
                                const std::function<bool(const SessionSummary&)>& mayShow) {
    std::vector<SessionSummary> pinned;
    std::set<std::string_view> pinnedKeys;
    for (const auto* summary : summaries) {
        if (!OpenSessions::isPinnedInList(*summary)) continue;
        // listedEntry cannot see a key that comes twice in summaries, as nothing is appended until
        // the loop ends; pinnedKeys catches that case.
        if (mayShow(*summary) && !pinnedKeys.contains(summary->key.rawValue()) && !listedEntry(*summary)) {
            pinned.push_back(*summary);
            pinnedKeys.insert(summary->key.rawValue());
        }
    }
    if (!pinned.empty()) {
        openSessions_->append(pinned);
        window.save();
    }
}

void WindowSessions::noteTabs() {
    if (!runner_) {
        return;
    }
    // Loops over a copy, so a change to the tab list while the runner takes a note cannot
    // invalidate the iteration.
    for (const auto tabs = openSessions_->sessions.get(); const auto& tab : tabs) {
        runner_->note(tab);
    }
}

// Only the first of oldKeys that has a tab is replaced: with {A, B} and a tab for B alone, B's tab
// takes the new summary. With no such tab, or one already under the new key, nothing changes or is
// saved.
void WindowSessions::replaceTab(const std::vector<SessionKey>& oldKeys, const SessionSummary& summary) {
    auto open = std::find_if(oldKeys.begin(), oldKeys.end(), [&](const SessionKey& key) { return openSessions_->contains(key); });
    if (open == oldKeys.end() || *open == summary.key) {
        return;
    }
    const SessionKey old = *open;
    openSessions_->replace(old, summary);
    if (std::find(useOrder.get().begin(), useOrder.get().end(), old) != useOrder.get().end()) {
        useOrder.modify([&](auto& order) { std::erase(order, old); });
    }
    if (holds(old)) {
        follow(old, summary);
    } else {
        window.followElsewhere(old, summary);
    }
    window.save();
}

void WindowSessions::follow(const SessionKey& old, const SessionSummary& summary) {
    // erase returns how many keys went, so the new key is selected only where the old one was.
    auto replaceKey = [&](auto& keys) {
        if (keys.erase(old) > 0) keys.insert(summary.key);
    };
    if (holds(old)) {
        // setOpenSession calls window.frontChanged, which must run while handingOver names the old
        // key; it is reset straight after.
        handingOver = old;
        setOpenSession(summary);
        handingOver.reset();
        auto order = useOrder.get();
        // The new key may already be in the order, so it is taken out before going first: [B, new,
        // C] becomes [new, B, C].
        std::erase(order, summary.key);
        order.insert(order.begin(), summary.key);
        useOrder.set(std::move(order));
        // The ask moves to the new key and keeps the act it was made under.
        if (asksForTerminal(old)) {
            askForTerminal(runningKey(summary).value_or(summary.key), terminalToFocus.get()->act);
        }
    }
    if (listSelection.get().contains(old)) listSelection.modify(replaceKey);
    window.followTabSelection(old, summary.key);
}

void WindowSessions::frontFollowsItsTab() {
    const auto& front = openSession();
    if (!front) {
        return;
    }
    const auto& tabs = openSessions_->sessions.get();
    auto tab = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& each) { return each.key == front->key; });
    // Equal summaries are left alone, since setOpenSession calls frontChanged even when nothing
    // differs.
    if (tab != tabs.end() && *tab != *front) {
        setOpenSession(*tab);
    }
}

void WindowSessions::settleLostMarks() {
    std::set<SessionKey> settled;
    for (const auto tabs = openSessions_->sessions.get(); const auto& tab : tabs) {
        if (openSessions_->lostMark(tab.key) && runner_ && runner_->heldKey(tab)) {
            settled.insert(tab.key);
        }
    }
    // Without a runner the set is empty, yet the clear and the save still run.
    openSessions_->clearProcessLost(settled);
    window.save();
}

void WindowSessions::listRunning(const SessionList& rows) {
    if (!runner_) {
        return;
    }
    auto resolving = [this](const SessionSummary& s) { return runningKey(s); };
    std::vector<SessionSummary> listing;
    for (const auto& live : runner_->liveSessions()) {
        if (lists(live)) {
            continue;
        }
        // A stored row is preferred; only a session without one gets a summary made from its
        // running record.
        auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return row(r, live, resolving); });
        listing.push_back(standing != rows.end() ? *standing : summary(live));
    }
    if (!listing.empty()) {
        openSessions_->list(listing);
    }
}

void WindowSessions::listRecorded(const SessionRunner::Running& running, const SessionList& rows) {
    if (lists(running)) {
        return;
    }
    auto resolving = [this](const SessionSummary& s) { return runningKey(s); };
    auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return row(r, running, resolving); });
    openSessions_->list({standing != rows.end() ? *standing : summary(running)});
}

bool WindowSessions::lists(const SessionRunner::Running& running) const { return tabOf(running).has_value(); }

std::optional<SessionKey> WindowSessions::tabOf(const SessionRunner::Running& running) const {
    auto resolving = [this](const SessionSummary& s) { return runningKey(s); };
    return listedTab(running, openSessions_->sessions.get(), resolving);
}

bool WindowSessions::isInAnyFront(const SessionRunner::Running& running,
                                  const std::function<std::optional<SessionSummary>(const SessionKey&)>& lookup) const {
    return openSessions_->isInVisibleFront([&](const SessionKey& front) {
        const auto summary = lookup(front);
        // With no summary for a front, its key is compared directly. With one, the runner's
        // mapping alone decides, so a front P that the runner maps to R counts as showing R.
        if (!summary) return front == running.session;
        return runner_ && runner_->runningKey(*summary) == running.session;
    });
}

void WindowSessions::markFrontRead() {
    const auto& front = openSession();
    if (!front || !runner_) return;
    const auto key = runner_->runningKey(*front);
    if (!key) return;
    if (auto record = runner_->runningRecord(*key)) runner_->markRead(record->execution.id);
}

bool WindowSessions::isShowing(const SessionKey& execution) const {
    const auto& front = openSession();
    if (!front) {
        return false;
    }
    // An empty runningKey equals no key, so a front that isn't running matches by its own key
    // alone.
    return front->key == execution || (runner_ && runner_->runningKey(*front) == execution);
}

}  // namespace kestrow
