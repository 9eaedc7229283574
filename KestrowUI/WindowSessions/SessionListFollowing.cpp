/*
 * Carries each new session list into the window's models. reconcile takes the keys and rows first,
 * then hands the open sessions their fresher summaries; only a primary window whose record is
 * restored goes on to pinned rows, threads, running sessions, shells and launched tabs. Summaries
 * are passed by address, pointing into the caller's list or into a local map of copies that carry
 * a pending pin, so those pointers hold for one reconcile. The other methods pass on what the
 * runner recorded or surveyed and ask the other windows where one window's answer is not enough.
 */
#include "KestrowUI/WindowSessions/SessionListFollowing.h"

#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/WindowSessionList.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Windows/WindowRegistryHost.h"
#include "KestrowUI/WindowSessions/LaunchBinding.h"
#include "KestrowUI/WindowSessions/ThreadFollowing.h"
#include "KestrowUI/WindowSessions/WindowRecordRestore.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>
#include <map>

namespace kestrow {

SessionListFollowing::SessionListFollowing(Parts parts, const SessionBrowserModel& browser)
    : parts_(std::move(parts)), browser_(browser) {}

// Gates the second half of reconcile and bindLaunchedTabs. It is read afresh on each call, so the
// first list after the restore gets the full treatment.
bool SessionListFollowing::followsRunning() const { return parts_.primary && parts_.restore->hasRestored.get(); }

void SessionListFollowing::reconcile(const SessionList& rows) {
    // Every commit hands over the whole list, mostly with one row changed: the rows are looked at
    // where they stand, each key is looked up once, and only the rows a pending pin overlays are
    // copied.
    auto& list = *parts_.list;
    auto& sessions = *parts_.sessions;
    // The keys are taken before anything else because fresherOf looks its rows up in them.
    const auto listed = reconciledKeys_.take(rows);
    list.takeRows(rows);
    std::map<const SessionSummary*, SessionSummary> overlaid;
    if (!list.pendingPins.empty()) {
        for (const auto& row : rows) {
            // The copies are filed by the row's address, not its key, so two rows of one key each
            // have their own overlay.
            if (list.pendingPins.contains(row.key)) overlaid.insert_or_assign(&row, list.overlayPendingPin(row));
        }
    }
    auto standing = [&](const SessionSummary& row) -> const SessionSummary& {
        if (overlaid.empty()) return row;
        auto found = overlaid.find(&row);
        return found == overlaid.end() ? row : found->second;
    };
    // A key listed twice goes by its later row.
    auto fresherOf = [&](const SessionKey& key) -> const SessionSummary* {
        const auto* row = reconciledKeys_.row(key);
        return row ? &standing(*row) : nullptr;
    };
    sessions.takeFresher(fresherOf);

    if (followsRunning()) {
        std::vector<const SessionSummary*> summaries;
        summaries.reserve(rows.size());
        // With rows A1, B, A2, where A1 and A2 share a key, this gives A2, B, A2: each place is
        // kept, but the summary is the later row's.
        for (const auto& row : rows) summaries.push_back(listed.anyTwice ? fresherOf(row.key) : &standing(row));
        sessions.listPinned(summaries, [&](const SessionSummary& summary) {
            return !summary.machine() || (parts_.machines && parts_.machines->shows(summary.machine()));
        });

        parts_.threads->follow(rows, [&](const SessionSummary& row) -> const SessionSummary* {
            // Of the same three rows A1 yields null here, so a key listed twice is followed once,
            // by its later row.
            if (listed.anyTwice && reconciledKeys_.row(row.key) != &row) return nullptr;
            return &standing(row);
        });
        // The size passed is the number of distinct keys, which is below rows.size() when a key is
        // listed twice.
        parts_.threads->noteRowKeys(rows, reconciledKeys_.size(), !listed.keysChanged());

        sessions.listRunning(browser_.rows());
        if (parts_.runner) {
            const auto& shells = parts_.runner->shells.shells.get();
            const bool shellsWithoutTab = std::any_of(shells.begin(), shells.end(), [&](const auto& entry) {
                return !parts_.openSessions->contains(entry.first);
            });
            if (shellsWithoutTab) parts_.restore->listShellTabsLater();
        }
        parts_.launchBinding->bindLaunchedTabs();
        parts_.launchBinding->takeStoredSummaries();
    }

    sessions.noteTabs();
}

void SessionListFollowing::refresh(const SessionSummary& changed) {
    parts_.sessions->refresh(parts_.list->overlayPendingPin(changed));
}

void SessionListFollowing::frontsFollowTheirTabs() {
    const auto models = windows.inOrder();
    if (!models) {
        parts_.sessions->frontFollowsItsTab();
        return;
    }
    for (const auto& model : *models) {
        model->frontFollowsItsTab();
    }
}

void SessionListFollowing::listRecorded(const SessionRunner::Running& running) {
    // A session started or resumed anywhere in the application ends the welcome; one taken back
    // from the tmux server after the window came is neither.
    if (!parts_.runner || !parts_.runner->foundOnServer.contains(running.execution.id)) parts_.welcome->finish();
    // The welcome is finished above this return, so a session recorded during a restore still ends
    // it.
    if (parts_.restore->isRestoring.get()) {
        return;
    }
    parts_.sessions->listRecorded(running, browser_.rows());
}

bool SessionListFollowing::stands(const SessionRunner::Running& running) const {
    if (parts_.sessions->lists(running)) {
        return true;
    }
    const auto models = windows.inOrder();
    if (!models) {
        return parts_.sessions->isShowing(running.session);
    }
    return std::any_of(models->begin(), models->end(),
                       [&](const std::shared_ptr<WindowRegistryHost>& model) { return model->isShowing(running.session); });
}

void SessionListFollowing::bindLaunchedTabs() {
    if (followsRunning()) {
        parts_.launchBinding->bindLaunchedTabs();
    }
}

void SessionListFollowing::hostedSurveyed() {
    // Keys of other computers are left waiting, since this survey covers only the sessions hosted
    // here.
    auto released = parts_.openSessions->stopAwaiting([](const SessionKey& key) { return !key.machine(); });
    for (const auto& key : released) {
        parts_.sessions->pruneIfClosed(key);
    }
    parts_.sessions->settleLostMarks();
    parts_.restore->listShellTabsLater();
}

}  // namespace kestrow
