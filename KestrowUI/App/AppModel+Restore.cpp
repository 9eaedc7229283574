/*
 * Rebuilds a window from its saved state: its frame and settings, its tabs, and the session in
 * front. The primary window decides afresh which tabs come back by weighing the saved ones against
 * pinned sessions, what the runner holds and which machines have answered; other windows take only
 * settings and a front session. Reads go to the store in the background, so state that can change
 * during a wait is looked at again afterwards. A restore runs once, and its closing step opens the
 * way for saving and for the rows reconcile had to pass over.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Machines/MachinesModel.h"

#include <algorithm>

namespace kestrow {

namespace {

std::string describe(const std::exception_ptr& failure) {
    // An exception_ptr can't be looked into directly, so it is thrown again to reach its message;
    // something not derived from std::exception gets the fixed words.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

// Unlisted sessions are included so that a pin counts even for one the normal list leaves out. The
// order matters too, because chooseTabs appends the pinned sessions that had no saved tab as they
// come.
SessionFilter pinnedSessionsFilter() {
    SessionFilter filter;
    filter.includeUnlisted = true;
    filter.pinnedOnly = true;
    filter.sort = SessionFilter::Sort::created;
    filter.pinnedFirst = true;
    return filter;
}

bool standsFor(const SessionSummary& pinned, const SessionSummary& saved) {
    if (pinned.key == saved.key) return true;
    // Both ids must be there before they are compared, as two empty optionals are equal and would
    // make strangers match. The machine has to agree too: the same id on two computers is two
    // sessions.
    return pinned.conversationID && saved.conversationID && *pinned.conversationID == *saved.conversationID &&
           pinned.machine() == saved.machine();
}

// A stored session the list does not show for want of a prompt (its program ended before the
// first one): its tab is the only place it is listed, so an ended one comes back with the tabs
// rather than vanishing with its process.
bool listedOnlyAsATab(const SessionSummary& summary) {
    return !summary.firstQuery && summary.origin != SessionOrigin::automated &&
           summary.availability == SessionAvailability::ok && !summary.isArchived;
}

// The tab of a session on a computer that the store does not know yet (its transcripts had not
// been copied here when the window was saved): it stands in until the computer says what runs
// there, when adoption brings the session back under the same key.
// Only what the tab kept of its session stands for it: without its agent and its folder there is
// nothing true to show, and the tab comes back when the computer takes the session back.
std::optional<SessionSummary> awaitedStandIn(const SessionKey& saved, const WindowState::Unended& entry, Date now) {
    if (!entry.held || !saved.machine()) return std::nullopt;
    // The saved execution's id is kept if there is one, and otherwise a random one fills the
    // field. This execution serves only to build the summary and is not handed to the runner.
    const Execution stand{.id = entry.execution.value_or(ExecutionID::random()),
                          .provider = entry.held->provider,
                          .workingDirectory = asFolderPath(entry.held->folder),
                          .startedAt = now,
                          .host = {ExecutionHost::RemoteTmux{*saved.machine(), "", ""}}};
    return WindowSessions::summary(SessionRunner::Running{saved, stand});
}

}  // namespace

QCoro::Task<std::optional<WindowState>> AppModel::savedState(std::string key) {
    auto read = [store = store, key] { return store->uiState(key); };
    auto bytes = co_await inBackground(read);
    if (!bytes) {
        co_return std::nullopt;
    }
    // A state that won't decode ends like one that was never saved, with an empty result. A read
    // that fails throws instead, and restore() then takes it as a failure and marks the restore as
    // failed.
    auto state = WindowState::decoded(*bytes);
    if (!state) {
        Log::ui.error("the saved window state would not decode; restoring from what is running");
    }
    co_return state;
}

void AppModel::restoreShellLayout(const std::optional<WindowState::ShellLayout>& layout) {
    if (!layout) {
        return;
    }
    if (layout->placement) {
        shells_->shellPlacement.set(*layout->placement);
    }
    if (layout->fraction) {
        shells_->shellFraction.set(
            std::clamp(*layout->fraction, ShellsModel::narrowestShellFraction, ShellsModel::widestShellFraction));
    }
}

void AppModel::applyWindowSettings(const WindowState& state) {
    // Reading the state takes time, and the person may have changed a setting meanwhile. Where a
    // touched flag is up, the current value wins over the saved one; the same goes for the other
    // flags below.
    if (!sidebarVisibleTouched.get()) {
        sidebarVisible.set(state.sidebarVisible);
    }
    if (state.sidebarWidth && !panes_.sidebarWidthTouched.get()) {
        // Held between 220 and 720: a saved 150 becomes 220 and a saved 900 becomes 720.
        panes_.sidebarWidth.set(std::min(std::max(*state.sidebarWidth, 220.0), 720.0));
    }
    if (auto saved = state.overviewCardSize ? kestrow::overviewCardSize(*state.overviewCardSize) : std::nullopt;
        saved && !overview_->overviewCardSizeTouched.get()) {
        overview_->overviewCardSize.set(*saved);
    }
    if (!sessionList_->foldsTouched.get() && (state.collapsedGroups || state.expandedGroups)) {
        // False is a folded group and true an open one. The expanded list is read second, so a
        // group named in both ends up open, and text that is no valid key is skipped. Two lists
        // that are present but empty still replace the current folds with none.
        std::map<ProjectKey, bool> folds;
        for (const auto& text : state.collapsedGroups.value_or(std::vector<std::string>{})) {
            if (auto key = ProjectGroup::savedID(text)) folds.insert_or_assign(*key, false);
        }
        for (const auto& text : state.expandedGroups.value_or(std::vector<std::string>{})) {
            if (auto key = ProjectGroup::savedID(text)) folds.insert_or_assign(*key, true);
        }
        sessionList_->groupFolds.set(std::move(folds));
    }
    // One flag covers both earlier settings, so touching either keeps the two as they are.
    if (!sessionList_->earlierFoldsTouched.get()) {
        if (state.openEarlier) {
            std::set<ProjectKey> open;
            for (const auto& text : *state.openEarlier) {
                if (auto key = ProjectGroup::savedID(text)) open.insert(*key);
            }
            sessionList_->openEarlier.set(std::move(open));
        }
        if (state.earlierProjectsOpen) {
            sessionList_->earlierProjectsOpen.set(state.earlierProjectsOpen);
        }
    }
    if (state.filters && !filterTouched.get()) {
        // The saved filters are laid over the current filter rather than replacing it outright.
        browser.setFilter(state.filters->applied(browser.filter()));
    }
    // The callback given to the files model may stay in use after this call, so it holds the
    // machines weakly and answers no once they are gone.
    std::weak_ptr<MachinesModel> weakMachines = machines;
    files.restore(state.files, [weakMachines](const MachineID& machine) {
        auto known = weakMachines.lock();
        return known && known->shows(machine);
    });
    restoreShellLayout(state.shells);
}

QCoro::Task<std::optional<SessionSummary>> AppModel::restorableSummary(SessionKey key) {
    auto read = [store = store, key] { return store->session(key); };
    // The store's row is preferred. A failed read isn't caught here: it leaves chooseTabs as well
    // and makes the whole restore fail.
    auto stored = co_await inBackground(read);
    if (stored) {
        co_return stored;
    }
    if (runner) {
        // A session that runs but has no stored row yet is still worth a tab; one that has ended
        // without a row has nothing to come back to.
        if (auto running = runner->runningRecord(key); running && !running->hasEnded()) {
            co_return WindowSessions::summary(*running);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> AppModel::restoreFront(std::optional<std::string> savedKey, std::vector<SessionSummary> restored) {
    if (!openSession() && savedKey) {
        auto key = SessionKey::fromRawValue(*savedKey);
        if (key && !sessions_->isHeldElsewhere(*key)) {
            std::optional<SessionSummary> found;
            auto among = std::find_if(restored.begin(), restored.end(), [&](const SessionSummary& s) { return s.key == *key; });
            if (among != restored.end()) {
                found = *among;
            } else {
                auto read = [store = store, key = *key] { return store->session(key); };
                try {
                    found = co_await inBackground(read);
                } catch (const std::exception&) {
                }
            }
            // Asked again because the person may have opened a session during the read, and that
            // choice stays in front.
            if (!openSession() && found) {
                // The tab may be listed under another key than the saved one, so that key is
                // checked against the other windows too.
                auto entry = sessions_->listedEntry(*found).value_or(*found);
                if (!sessions_->isHeldElsewhere(entry.key)) {
                    setOpenSession(entry);
                }
            }
        }
    }
    // Done for whatever is in front by now, including a session opened before or during the
    // restore, so that selection and preview agree with it.
    if (auto front = openSession()) {
        sessions_->listSelection.set({front->key});
        if (preview_->previewedSession.get() != front->key) {
            preview_->loadPreview(*front);
        }
    }
}

// True only on evidence. No runner, an execution that may still run, a machine that has not both
// answered and listed its sessions, or an unfinished survey of this computer each give false, so
// silence isn't taken for an ended process.
bool AppModel::canTellProcessIsGone(const SessionSummary& summary, const std::optional<ExecutionID>& execution) const {
    if (!runner) {
        return false;
    }
    if (execution && runner->mayStillRun(*execution)) {
        return false;
    }
    if (auto machine = summary.machine()) {
        return runner->answeredMachines.get().contains(*machine) && runner->listedMachines.get().contains(*machine);
    }
    return runner->hasSurveyedHostedSessions();
}

void AppModel::awaitServers(const std::vector<SessionSummary>& summaries) {
    if (!runner) {
        return;
    }
    std::set<SessionKey> awaiting;
    for (const auto& summary : summaries) {
        if (auto machine = summary.machine()) {
            // Looked at afresh although chooseTabs has already decided: a machine may have
            // answered during its waits. Marking the tab after that could leave it waiting for an
            // answer that has already come.
            if (!(runner->answeredMachines.get().contains(*machine) && runner->listedMachines.get().contains(*machine))) {
                awaiting.insert(summary.key);
            }
        } else if (runner->hostedShortfall.get()) {
            awaiting.insert(summary.key);
        }
    }
    if (!awaiting.empty()) {
        openSessions->markAwaiting(awaiting);
    }
}

QCoro::Task<> AppModel::listShellTabs() {
    if (!runner) {
        co_return;
    }
    // Copied, since the waits in the loop give shells time to open, close or move to other keys.
    const auto shells = runner->shells.shells.get();
    for (const auto& entry : shells) {
        const SessionKey key = entry.first;
        if (openSessions->contains(key)) {
            continue;
        }
        auto found = session(key);
        if (!found) {
            auto read = [store = store, key] { return store->session(key); };
            try {
                found = co_await inBackground(read);
            } catch (const std::exception&) {
            }
        }
        // The read may have taken a while: shells can have closed and a tab can have appeared, and
        // going on would list an empty tab or a second one.
        if (!runner->shells.hasShells(key) || openSessions->contains(key)) {
            continue;
        }
        if (found) {
            // The session already has a tab under another key, so its shells move there instead of
            // getting a tab of their own.
            if (auto listed = sessions_->listedEntry(*found); listed && listed->key != key) {
                runner->shells.move(key, listed->key);
                continue;
            }
            openSessions->append({*found});
            continue;
        }
        // The live map is read again rather than the copy, because a summary is built from the
        // first shell that is there now. The check for an empty list is what makes front() valid.
        const auto& current = runner->shells.shells.get();
        auto now = current.find(key);
        if (now == current.end() || now->second.empty()) {
            continue;
        }
        const auto& execution = now->second.front().execution;
        SessionRunner::Running stand{key, execution};
        auto made = WindowSessions::summary(stand);
        const Date time = clock->now();
        // No stored session gives any dates here, so the tab gets the present time for all three.
        made.createdAt = time;
        made.lastActivityAt = time;
        made.lastOpenedAt = time;
        openSessions->append({made});
    }
    runner->shells.applyThemes();
}

// Fills the three results in place. A coroutine doesn't keep its reference arguments alive, so the
// caller has to wait for it while the containers are in scope, as restore() does. Saved tabs are
// settled first in their saved order, then the leftover pinned sessions, then live sessions that
// still have no tab.
QCoro::Task<> AppModel::chooseTabs(const WindowState& state, std::vector<SessionSummary>& restored,
                                   std::map<SessionKey, OpenSessions::LostProcess>& lost,
                                   std::vector<SessionSummary>& awaiting) {
    std::map<std::string, WindowState::Unended> unended;
    for (const auto& entry : state.unended.value_or(std::vector<WindowState::Unended>{})) {
        // If a tab is named twice, its first entry stays.
        unended.try_emplace(entry.tab, entry);
    }
    // Holds saved keys and the keys they turned into, so that two saved names for one session
    // don't make two tabs.
    std::set<SessionKey> seen;

    std::vector<SessionSummary> pinned;
    try {
        auto readPinned = [store = store] { return store->sessions(pinnedSessionsFilter()); };
        pinned = co_await inBackground(readPinned);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Without the pinned list the saved tabs can still come back, so this failure is
        // swallowed; a cancellation is passed on.
        pinned.clear();
    }

    // Decides whether a tab shows that its process was lost. A session not saved as unended gets
    // no mark. While its server is silent it is marked on the strength of the saved entry;
    // otherwise it must not be running and canTellProcessIsGone must agree, so an unended session
    // on an unsurveyed computer stays unmarked.
    auto lostMark = [&](const SessionKey& saved, const SessionSummary& summary,
                        bool waitingForServer) -> std::optional<OpenSessions::LostProcess> {
        auto entry = unended.find(saved.rawValue());
        if (entry == unended.end()) return std::nullopt;
        if (waitingForServer) return OpenSessions::LostProcess{entry->second.execution};
        if ((!runner || !runner->runningKey(summary)) && canTellProcessIsGone(summary, entry->second.execution)) {
            return OpenSessions::LostProcess{entry->second.execution};
        }
        return std::nullopt;
    };
    auto setMark = [&](const SessionKey& key, std::optional<OpenSessions::LostProcess> mark) {
        if (mark) {
            lost.insert_or_assign(key, *mark);
        } else {
            // An empty result removes an earlier mark, so the last decision for a key is the one
            // that holds.
            lost.erase(key);
        }
    };
    auto waitsForThisComputer = [&](const SessionSummary& summary, const SessionKey& saved) {
        // Sessions on this computer wait only if its own session server could not be read and the
        // tab was saved as unended; one that had ended has nothing to wait for.
        return !summary.machine() && runner && runner->hostedShortfall.get().has_value() &&
               unended.contains(saved.rawValue());
    };
    auto awaitsMachine = [&](const SessionSummary& summary) {
        auto machine = summary.machine();
        if (!runner || !machine || !machines) return false;
        const bool heard = runner->answeredMachines.get().contains(*machine) && runner->listedMachines.get().contains(*machine);
        // A machine that is no longer shown isn't waited for, as its tab could otherwise wait
        // without end.
        return !heard && machines->shows(machine);
    };
    // A pinned session gets its tab whatever the outcome, so this settles only its marks: none if
    // it runs, waiting and perhaps lost if its server is silent, or lost if its process is known
    // to be gone.
    auto decidePinned = [&](const SessionSummary& tab, const SessionKey& saved) {
        if (runner) {
            if (auto key = runner->runningKey(tab)) {
                seen.insert(*key);
                return;
            }
        }
        if ((runner && awaitsMachine(tab)) || waitsForThisComputer(tab, saved)) {
            awaiting.push_back(tab);
            setMark(tab.key, lostMark(saved, tab, true));
            return;
        }
        setMark(tab.key, lostMark(saved, tab, false));
    };

    for (const auto& raw : state.recent) {
        auto parsed = SessionKey::fromRawValue(raw);
        if (!parsed || seen.contains(*parsed)) continue;
        const SessionKey saved = *parsed;
        auto found = co_await restorableSummary(saved);
        if (!found && saved.machine()) {
            if (auto entry = unended.find(raw); entry != unended.end()) {
                auto standIn = awaitedStandIn(saved, entry->second, clock->now());
                if (standIn && awaitsMachine(*standIn)) found = std::move(standIn);
            }
        }
        if (!found) continue;
        const SessionSummary summary = *found;

        auto standing = std::find_if(pinned.begin(), pinned.end(), [&](const SessionSummary& p) { return standsFor(p, summary); });
        if (standing != pinned.end()) {
            // Copied before the erase, which invalidates the iterator. Taking it out of pinned
            // keeps the loop further down from adding it again, while the tab keeps its saved
            // place.
            const SessionSummary tab = *standing;
            pinned.erase(standing);
            seen.insert(saved);
            seen.insert(tab.key);
            decidePinned(tab, saved);
            restored.push_back(tab);
            continue;
        }
        // From here the first case that fits decides: running, has shells, waits for a server, or
        // has ended. A running session therefore isn't marked lost even if it was saved as
        // unended.
        if (runner) {
            if (auto key = runner->runningKey(summary); key && !seen.contains(*key)) {
                seen.insert(saved);
                seen.insert(*key);
                restored.push_back(summary);
                continue;
            }
            if (runner->shells.hasShells(saved) && !seen.contains(summary.key)) {
                seen.insert(saved);
                seen.insert(summary.key);
                // The shells are still filed under the saved key and would be missing from the
                // restored tab without the move.
                if (saved != summary.key) runner->shells.move(saved, summary.key);
                restored.push_back(summary);
                // Open shells keep the tab, but the session's own process may be gone, so the mark
                // is decided separately.
                setMark(summary.key, lostMark(saved, summary, false));
                continue;
            }
        }
        if ((awaitsMachine(summary) || waitsForThisComputer(summary, saved)) && !seen.contains(summary.key)) {
            seen.insert(saved);
            seen.insert(summary.key);
            restored.push_back(summary);
            awaiting.push_back(summary);
            setMark(summary.key, lostMark(saved, summary, true));
            continue;
        }
        if (!seen.contains(summary.key)) {
            const auto mark = lostMark(saved, summary, false);
            // An ended session comes back only if its process was lost or if the tab is the one
            // place it is listed; others are left to the session list.
            if (mark || listedOnlyAsATab(summary)) {
                seen.insert(saved);
                seen.insert(summary.key);
                restored.push_back(summary);
                if (mark) lost.insert_or_assign(summary.key, *mark);
            }
        }
    }

    for (const auto& tab : pinned) {
        if (seen.contains(tab.key)) continue;
        seen.insert(tab.key);
        decidePinned(tab, tab.key);
        restored.push_back(tab);
    }

    if (!runner) {
        co_return;
    }
    auto resolving = [this](const SessionSummary& s) { return sessions_->runningKey(s); };
    for (const auto& live : runner->liveSessions()) {
        // Built anew on each round so that sessions added by earlier rounds count, and a live
        // session already covered by one doesn't get a second tab.
        auto among = openSessions->sessions.get();
        among.insert(among.end(), restored.begin(), restored.end());
        if (WindowSessions::listedTab(live, among, resolving)) continue;
        std::optional<SessionSummary> chosen;
        const auto& rows = browser.rows();
        auto same = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return r.key == live.session; });
        if (same != rows.end()) {
            chosen = *same;
        } else if (!live.hasEnded()) {
            auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return WindowSessions::row(r, live, resolving); });
            if (standing != rows.end()) chosen = *standing;
        }
        if (!chosen) {
            auto read = [store = store, key = live.session] { return store->session(key); };
            try {
                chosen = co_await inBackground(read);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception&) {
            }
        }
        // If neither the rows nor the store know it, the tab is made from the runner's own record.
        restored.push_back(chosen.value_or(WindowSessions::summary(live)));
    }
}

QCoro::Task<> AppModel::restore() {
    if (hasRestored.get() || isRestoring.get()) {
        co_return;
    }
    isRestoring.set(true);
    // The steps below use this object directly across their waits, so the coroutine keeps it alive
    // until the end.
    auto self = shared_from_this();
    // The order counts: hasRestored is raised before the rows are reconciled, since reconcile
    // passes over the pinned, running and shell tabs until then. A save held off during the
    // restore is made up for in between.
    auto finish = [this] {
        frame_->placementKnown.set(true);
        isRestoring.set(false);
        hasRestored.set(true);
        if (saveHeldOff.get()) {
            saveHeldOff.set(false);
            saveWindowState();
        }
        reconcileRowsListedBeforeRestore();
    };
    std::exception_ptr failure;
    std::optional<WindowState> record;
    try {
        record = co_await savedState(stateKey(windowID));
        if (placeTaken) {
            const WindowID taken = *placeTaken;
            auto other = co_await savedState(stateKey(taken));
            std::optional<WindowState> source = other;
            // The window whose place is taken left no state but was opened for one session, so a
            // state is made up with just that session in front and the sidebar hidden.
            if (!source && taken.opening && SessionKey::fromRawValue(*taken.opening)) {
                WindowState opened;
                opened.openSession = *taken.opening;
                opened.sidebarVisible = false;
                source = opened;
            }
            if (source) {
                const WindowState own = record.value_or(WindowState{});
                // The place comes with its frame, settings and front session, while this window
                // keeps its own tabs, font size, foreign views and unended processes. If
                // own.recent is A, B and the other's is C, the merged state still lists A, B.
                WindowState merged = *source;
                merged.recent = own.recent;
                merged.terminalFontSize = own.terminalFontSize;
                merged.foreignViews = own.foreignViews;
                merged.unended = own.unended;
                record = merged;
            }
            try {
                auto remove = [store = store, key = stateKey(taken)] { store->setUIState(std::nullopt, key); };
                co_await inBackground(remove);
            } catch (const CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                // The state is already in hand, so failing to delete the old copy is logged and
                // doesn't stop the restore.
                Log::ui.error("a window's state could not be removed: {}", Private{std::string(error.what())});
            }
            saveHeldOff.set(true);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }

    if (!failure) {
        if (record && record->frame) {
            frame_->frameToRestore.set(record->frame);
            frame_->frame.set(record->frame);
        }
        // Announced before the tabs are chosen, so that placing the window doesn't wait for those
        // reads.
        frame_->placementKnown.set(true);
    }

    // Other windows don't list tabs of their own, so they finish here. An empty list goes to
    // restoreFront, which makes it read the session from the store.
    if (!failure && !windowID.isPrimary()) {
        if (!record) {
            if (windowID.opening) {
                if (auto key = SessionKey::fromRawValue(*windowID.opening)) open(*key, true);
            }
        } else {
            applyWindowSettings(*record);
            co_await restoreFront(record->openSession, {});
        }
        finish();
        co_return;
    }

    if (!failure) {
        // With nothing saved, the default state goes the same way, so pinned and live sessions
        // still get their tabs.
        const WindowState applied = record.value_or(WindowState{});
        applyWindowSettings(applied);
        if (applied.terminalFontSize && !fontSizeTouched.get()) {
            setTerminalFontSize(*applied.terminalFontSize);
        }
        std::vector<SessionSummary> restored;
        std::map<SessionKey, OpenSessions::LostProcess> lost;
        std::vector<SessionSummary> awaiting;
        try {
            co_await chooseTabs(applied, restored, lost, awaiting);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            // The tabs are added before they are marked as lost or waiting, and before
            // listShellTabs, which skips keys that already have a tab and would otherwise add its
            // own for a restored session.
            openSessions->append(restored);
            openSessions->markProcessLost(lost);
            awaitServers(awaiting);
            co_await listShellTabs();
            // Tabs without a place in the use order go to its end: an order of B with tabs A, B, C
            // becomes B, A, C.
            auto order = sessions_->useOrder.get();
            for (const auto& tab : openSessions->sessions.get()) {
                if (std::find(order.begin(), order.end(), tab.key) == order.end()) order.push_back(tab.key);
            }
            sessions_->useOrder.set(std::move(order));
            reattachForeignViews(applied.foreignViews.value_or(std::vector<std::string>{}));
            co_await restoreFront(applied.openSession, restored);
            Log::ui.info("restored {} session tabs", restored.size());
        }
    }

    if (failure) {
        Log::ui.error("the window state could not be restored: {}", Private{describe(failure)});
        // Until a restore succeeds the stored tabs stay as they were: a later save would
        // otherwise replace them with the empty list this run started from.
        restoreFailed_ = true;
        // Even without its saved state such a window can still show the session it was opened for.
        if (!windowID.isPrimary() && windowID.opening) {
            if (auto key = SessionKey::fromRawValue(*windowID.opening)) open(*key, true);
        }
    }
    // Reached after a failure too; without it the window would stay in restoring and reconcile
    // would go on leaving out its tabs.
    finish();
    (void)self;
}

}  // namespace kestrow
