#include "KestrowUI/WindowSessions/WindowRecordRestore.h"

#include "KestrowBase/ExceptionDescription.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Overview/OverviewCardSize.h"
#include "KestrowUI/Overview/WindowOverview.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/WindowSessionList.h"
#include "KestrowUI/Shells/ShellsModel.h"
#include "KestrowUI/Windows/WindowFrame.h"
#include "KestrowUI/WindowSessions/StoredSessionRead.h"
#include "KestrowUI/WindowSessions/WindowRecordSaving.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"

#include <algorithm>
#include <set>

namespace kestrow {

namespace {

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
    return pinned.conversationID && saved.conversationID && *pinned.conversationID == *saved.conversationID &&
           pinned.machine() == saved.machine();
}

// A stored session the list does not show for want of a prompt (its program ended before the
// first one), or because its agent saved nothing of it: its tab is the only place it is listed,
// so an ended one comes back with the tabs rather than vanishing with its process (or standing in
// front in no list at all).
bool listedOnlyAsATab(const SessionSummary& summary) {
    if (summary.origin == SessionOrigin::automated || summary.isArchived) return false;
    return summary.availability == SessionAvailability::nothingSaved ||
           (!summary.firstQuery && summary.availability == SessionAvailability::ok);
}

// The tab of a session on a computer that the store does not know yet (its transcripts had not
// been copied here when the window was saved): it stands in until the computer says what runs
// there, when adoption brings the session back under the same key.
// Only what the tab kept of its session stands for it: without its agent and its folder there is
// nothing true to show, and the tab comes back when the computer takes the session back.
std::optional<SessionSummary> awaitedStandIn(const SessionKey& saved, const WindowState::Unended& entry, Date now) {
    if (!entry.held || !saved.machine()) return std::nullopt;
    const Execution stand{.id = entry.execution.value_or(ExecutionID::random()),
                          .provider = entry.held->provider,
                          .workingDirectory = asFolderPath(entry.held->folder),
                          .startedAt = now,
                          .host = {ExecutionHost::RemoteTmux{*saved.machine(), "", ""}}};
    // Named as the adopted stand-in is: a launch of an earlier run is not starting now.
    return WindowSessions::summary(SessionRunner::Running{saved, stand, SessionWording::unwrittenName(entry.held->provider)});
}

// The tab of a session of this computer that the store does not know (its program had written
// nothing yet) while the adoption that follows the window has not taken it back: it stands in as
// the adopted session's record would, and the adoption brings the session back under its key.
std::optional<SessionSummary> adoptedStandIn(const SessionKey& saved, const WindowState::Unended& entry, Date now) {
    if (!entry.held || !entry.execution || saved.machine()) return std::nullopt;
    const Execution stand{.id = *entry.execution,
                          .provider = entry.held->provider,
                          .workingDirectory = asFolderPath(entry.held->folder),
                          .startedAt = now,
                          .host = {ExecutionHost::Tmux{"", ""}}};
    return WindowSessions::summary(SessionRunner::Running{saved, stand, SessionWording::unwrittenName(entry.held->provider)});
}

// The tab of a session whose agent saved nothing and that the store holds no row for: it comes
// back as the session that saved nothing, as one the store lists does, named as an unwritten
// session of an earlier run is.
SessionSummary savedNothingStandIn(const SessionKey& saved, const WindowState::Held& held, Date now) {
    const Execution stand{.id = ExecutionID::random(),
                          .provider = held.provider,
                          .workingDirectory = asFolderPath(held.folder),
                          .startedAt = now,
                          .host = {ExecutionHost::Tmux{"", ""}}};
    SessionSummary made = WindowSessions::summary(SessionRunner::Running{saved, stand, SessionWording::unwrittenName(held.provider)});
    made.availability = SessionAvailability::nothingSaved;
    return made;
}

// The executions of the saved tabs that may still run here, the front tab's first, then the
// others in the order of the tabs.
std::vector<ExecutionID> executionsFrontFirst(const WindowState& state) {
    std::vector<ExecutionID> order;
    const auto unended = state.unended.value_or(std::vector<WindowState::Unended>{});
    for (const auto& entry : unended) {
        if (entry.execution && state.openSession && entry.tab == *state.openSession) order.push_back(*entry.execution);
    }
    for (const auto& entry : unended) {
        if (entry.execution && !(state.openSession && entry.tab == *state.openSession)) order.push_back(*entry.execution);
    }
    return order;
}

}  // namespace

WindowRecordRestore::WindowRecordRestore(Parts parts, SessionBrowserModel& browser, WorkspaceFiles& files)
    : parts_(std::move(parts)), browser_(browser), files_(files) {}

void WindowRecordRestore::start() {
    std::weak_ptr<WindowRecordRestore> weak = weak_from_this();
    task_ = UITask(
        [weak](std::stop_token) -> QCoro::Task<> {
            auto held = weak.lock();
            if (!held) co_return;
            auto restoring = held->restore();
            held.reset();
            co_await std::move(restoring);
        },
        "window restore");
}

QCoro::Task<std::optional<WindowState>> WindowRecordRestore::savedState(std::shared_ptr<SessionStore> store,
                                                                       std::string key) {
    auto read = [store, key] { return store->uiState(key); };
    auto bytes = co_await inBackground(read);
    if (!bytes) {
        co_return std::nullopt;
    }
    auto state = WindowState::decoded(*bytes);
    if (!state) {
        Log::ui.error("the saved window state would not decode; restoring from what is running");
    }
    co_return state;
}

void WindowRecordRestore::restoreShellLayout(const std::optional<WindowState::ShellLayout>& layout) {
    if (!layout) {
        return;
    }
    if (layout->placement) {
        parts_.shells->shellPlacement.set(*layout->placement);
    }
    if (layout->fraction) {
        parts_.shells->shellFraction.set(
            std::clamp(*layout->fraction, ShellsModel::narrowestShellFraction, ShellsModel::widestShellFraction));
    }
}

void WindowRecordRestore::applyWindowSettings(const WindowState& state) {
    window.showList(state.sidebarVisible);
    if (state.sidebarWidth) {
        window.setListWidth(std::min(std::max(*state.sidebarWidth, 220.0), 720.0));
    }
    auto& overview = *parts_.overview;
    if (auto saved = state.overviewCardSize ? kestrow::overviewCardSize(*state.overviewCardSize) : std::nullopt;
        saved && !overview.overviewCardSizeTouched.get()) {
        overview.overviewCardSize.set(*saved);
    }
    auto& list = *parts_.sessionList;
    if (!list.foldsTouched.get() && (state.collapsedGroups || state.expandedGroups)) {
        std::map<ProjectKey, bool> folds;
        for (const auto& text : state.collapsedGroups.value_or(std::vector<std::string>{})) {
            if (auto key = ProjectGroup::savedID(text)) folds.insert_or_assign(*key, false);
        }
        for (const auto& text : state.expandedGroups.value_or(std::vector<std::string>{})) {
            if (auto key = ProjectGroup::savedID(text)) folds.insert_or_assign(*key, true);
        }
        list.groupFolds.set(std::move(folds));
    }
    if (!list.earlierFoldsTouched.get()) {
        if (state.openEarlier) {
            std::set<ProjectKey> open;
            for (const auto& text : *state.openEarlier) {
                if (auto key = ProjectGroup::savedID(text)) open.insert(*key);
            }
            list.openEarlier.set(std::move(open));
        }
        if (state.earlierProjectsOpen) {
            list.earlierProjectsOpen.set(state.earlierProjectsOpen);
        }
    }
    if (state.filters && !filterTouched.get()) {
        browser_.setFilter(state.filters->applied(browser_.filter()));
    }
    std::weak_ptr<MachinesModel> weakMachines = parts_.machines;
    files_.restore(state.files, [weakMachines](const MachineID& machine) {
        auto known = weakMachines.lock();
        return known && known->shows(machine);
    });
    restoreShellLayout(state.shells);
}

QCoro::Task<std::optional<SessionSummary>> WindowRecordRestore::restorableSummary(SessionKey key) {
    const auto runner = parts_.runner;
    auto read = [store = parts_.store, key] { return store->session(key); };
    auto stored = co_await inBackground(read);
    if (stored) {
        co_return stored;
    }
    if (runner) {
        if (auto running = runner->runningRecord(key); running && !running->hasEnded()) {
            auto marking = withGivenMarks(parts_.store, WindowSessions::summary(*running));
            co_return co_await std::move(marking);
        }
    }
    co_return std::nullopt;
}

QCoro::Task<> WindowRecordRestore::restoreFront(std::optional<std::string> savedKey, std::vector<SessionSummary> restored) {
    auto guard = guardOwner(this);
    auto& sessions = *parts_.sessions;
    if (!sessions.openSession() && savedKey) {
        auto key = SessionKey::fromRawValue(*savedKey);
        if (key && !sessions.isHeldElsewhere(*key)) {
            std::optional<SessionSummary> found;
            auto among = std::find_if(restored.begin(), restored.end(), [&](const SessionSummary& s) { return s.key == *key; });
            if (among != restored.end()) {
                found = *among;
            } else {
                auto reading = readStoredSession(parts_.store, *key);
                found = co_await std::move(reading);
                if (guard.gone()) co_return;
            }
            if (!sessions.openSession() && found) {
                auto entry = sessions.listedEntry(*found).value_or(*found);
                if (!sessions.isHeldElsewhere(entry.key)) {
                    sessions.setOpenSession(entry);
                    // The restored front is the tab the person was last in: closing or stopping
                    // the one they go to next brings it back, not the first tab of the list.
                    if (parts_.openSessions->contains(entry.key)) sessions.noteUsed(entry.key);
                    // The window opens on it as on any session opened: its terminal (or the shell
                    // beside it that had the keyboard) takes the keyboard, also when it attaches
                    // only later, unless the person acted since the window opened.
                    sessions.keyboardToTab(entry, opened_);
                }
            }
        }
    }
    if (auto front = sessions.openSession()) {
        sessions.listSelection.set({front->key});
        window.preview(*front);
    }
}

void WindowRecordRestore::restoreUseOrder(const WindowState& state) {
    auto& sessions = *parts_.sessions;
    const auto& openSessions = *parts_.openSessions;
    auto order = sessions.useOrder.get();
    const auto add = [&order](const SessionKey& key) {
        if (std::find(order.begin(), order.end(), key) == order.end()) order.push_back(key);
    };
    // The primary window's tabs are in place by now, and only those are kept; a secondary window
    // keeps its own order for the tabs the primary window is still restoring.
    const bool primary = parts_.windowID.isPrimary();
    for (const auto& raw : state.used.value_or(std::vector<std::string>{})) {
        const auto key = SessionKey::fromRawValue(raw);
        if (key && (!primary || openSessions.contains(*key))) add(*key);
    }
    // Tabs the record had no order for (saved before it kept one, or listed since) follow in
    // the order of the tabs.
    if (primary) {
        for (const auto& tab : openSessions.sessions.get()) add(tab.key);
    }
    sessions.useOrder.set(std::move(order));
}

bool WindowRecordRestore::canTellProcessIsGone(const SessionSummary& summary,
                                               const std::optional<ExecutionID>& execution) const {
    const auto& runner = parts_.runner;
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

void WindowRecordRestore::awaitServers(const std::vector<SessionSummary>& summaries) {
    const auto& runner = parts_.runner;
    if (!runner) {
        return;
    }
    std::set<SessionKey> awaiting;
    for (const auto& summary : summaries) {
        if (auto machine = summary.machine()) {
            if (!(runner->answeredMachines.get().contains(*machine) && runner->listedMachines.get().contains(*machine))) {
                awaiting.insert(summary.key);
            }
        } else if (runner->readsHostedLater()) {
            awaiting.insert(summary.key);
        }
    }
    if (!awaiting.empty()) {
        parts_.openSessions->markAwaiting(awaiting);
    }
}

void WindowRecordRestore::listShellTabsLater() {
    if (!hasRestored.get()) {
        return;
    }
    std::weak_ptr<WindowRecordRestore> weak = weak_from_this();
    auto listing = [weak](std::stop_token) -> QCoro::Task<> {
        auto held = weak.lock();
        if (!held) co_return;
        auto tabs = held->listShellTabs();
        held.reset();
        co_await std::move(tabs);
    };
    detachUITask(UITask(std::move(listing), "list shell tabs"));
}

QCoro::Task<> WindowRecordRestore::listShellTabs() {
    const auto runner = parts_.runner;
    if (!runner) {
        co_return;
    }
    auto guard = guardOwner(this);
    const auto openSessions = parts_.openSessions;
    const auto shells = runner->shells.shells.get();
    for (const auto& entry : shells) {
        const SessionKey key = entry.first;
        if (openSessions->contains(key)) {
            continue;
        }
        auto found = window.session(key);
        if (!found) {
            auto reading = readStoredSession(parts_.store, key);
            found = co_await std::move(reading);
            if (guard.gone()) co_return;
        }
        if (!runner->shells.hasShells(key) || openSessions->contains(key)) {
            continue;
        }
        if (found) {
            if (auto listed = parts_.sessions->listedEntry(*found); listed && listed->key != key) {
                runner->shells.move(key, listed->key);
                continue;
            }
            openSessions->append({*found});
            continue;
        }
        const auto& current = runner->shells.shells.get();
        auto now = current.find(key);
        if (now == current.end() || now->second.empty()) {
            continue;
        }
        const auto& execution = now->second.front().execution;
        SessionRunner::Running stand{key, execution};
        auto made = WindowSessions::summary(stand);
        const Date time = parts_.clock->now();
        made.createdAt = time;
        made.lastActivityAt = time;
        made.lastOpenedAt = time;
        openSessions->append({made});
    }
    runner->shells.applyThemes();
}

QCoro::Task<> WindowRecordRestore::chooseTabs(const WindowState& state, std::vector<SessionSummary>& restored,
                                              std::map<SessionKey, OpenSessions::LostProcess>& lost,
                                              std::vector<SessionSummary>& awaiting, std::set<SessionKey>& undated) {
    auto guard = guardOwner(this);
    const auto& runner = parts_.runner;
    const auto& machines = parts_.machines;
    std::map<std::string, WindowState::Unended> unended;
    for (const auto& entry : state.unended.value_or(std::vector<WindowState::Unended>{})) {
        unended.try_emplace(entry.tab, entry);
    }
    std::map<std::string, WindowState::Held> savedNothing;
    for (const auto& entry : state.savedNothing.value_or(std::vector<WindowState::SavedNothing>{})) {
        savedNothing.try_emplace(entry.tab, entry.held);
    }
    std::set<SessionKey> seen;

    std::vector<SessionSummary> pinned;
    try {
        auto readPinned = [store = parts_.store] { return store->sessions(pinnedSessionsFilter()); };
        pinned = co_await inBackground(readPinned);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        pinned.clear();
    }
    if (guard.gone()) co_return;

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
            lost.erase(key);
        }
    };
    auto waitsForThisComputer = [&](const SessionSummary& summary, const SessionKey& saved) {
        return !summary.machine() && runner && runner->readsHostedLater() && unended.contains(saved.rawValue());
    };
    auto awaitsMachine = [&](const SessionSummary& summary) {
        auto machine = summary.machine();
        if (!runner || !machine || !machines) return false;
        const bool heard = runner->answeredMachines.get().contains(*machine) && runner->listedMachines.get().contains(*machine);
        return !heard && machines->shows(machine);
    };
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
        auto reading = restorableSummary(saved);
        auto found = co_await std::move(reading);
        if (guard.gone()) co_return;
        const bool standsIn = !found;
        if (!found && saved.machine()) {
            if (auto entry = unended.find(raw); entry != unended.end()) {
                auto standIn = awaitedStandIn(saved, entry->second, parts_.clock->now());
                if (standIn && awaitsMachine(*standIn)) found = std::move(standIn);
            }
        } else if (!found && runner && runner->hostedAdoptionPending.get()) {
            if (auto entry = unended.find(raw); entry != unended.end()) {
                found = adoptedStandIn(saved, entry->second, parts_.clock->now());
            }
        }
        if (!found) {
            if (auto entry = savedNothing.find(raw); entry != savedNothing.end()) {
                found = savedNothingStandIn(saved, entry->second, parts_.clock->now());
            }
        }
        if (!found) continue;
        if (standsIn) {
            auto marking = withGivenMarks(parts_.store, *found);
            found = co_await std::move(marking);
            if (guard.gone()) co_return;
        }
        const SessionSummary summary = *found;
        // A stand-in is dated by the restore itself: its latest answer is not known yet.
        if (standsIn) undated.insert(summary.key);
        // A session the store has no row for is in no pinned list: its own pin keeps its tab.
        if (standsIn && summary.isPinned && !seen.contains(summary.key)) {
            seen.insert(saved);
            seen.insert(summary.key);
            decidePinned(summary, saved);
            restored.push_back(summary);
            continue;
        }

        auto standing = std::find_if(pinned.begin(), pinned.end(), [&](const SessionSummary& p) { return standsFor(p, summary); });
        if (standing != pinned.end()) {
            const SessionSummary tab = *standing;
            pinned.erase(standing);
            seen.insert(saved);
            seen.insert(tab.key);
            decidePinned(tab, saved);
            restored.push_back(tab);
            continue;
        }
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
                if (saved != summary.key) runner->shells.move(saved, summary.key);
                restored.push_back(summary);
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
    const auto sessions = parts_.sessions;
    auto resolving = [sessions](const SessionSummary& s) { return sessions->runningKey(s); };
    for (const auto& live : runner->liveSessions()) {
        auto among = parts_.openSessions->sessions.get();
        among.insert(among.end(), restored.begin(), restored.end());
        if (WindowSessions::listedTab(live, among, resolving)) continue;
        std::optional<SessionSummary> chosen;
        const auto& rows = browser_.rows();
        auto same = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return r.key == live.session; });
        if (same != rows.end()) {
            chosen = *same;
        } else if (!live.hasEnded()) {
            auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return WindowSessions::row(r, live, resolving); });
            if (standing != rows.end()) chosen = *standing;
        }
        if (!chosen) {
            auto reading = readStoredSession(parts_.store, live.session);
            chosen = co_await std::move(reading);
            if (guard.gone()) co_return;
        }
        restored.push_back(chosen.value_or(WindowSessions::summary(live)));
    }
}

QCoro::Task<std::optional<WindowState>> WindowRecordRestore::takenPlaceRecord(std::optional<WindowState> own,
                                                                               WindowID taken) {
    auto guard = guardOwner(this);
    const auto store = parts_.store;
    const auto saving = parts_.saving;
    auto reading = savedState(store, WindowRecordSaving::stateKey(taken));
    std::optional<WindowState> source = co_await std::move(reading);
    if (!source && taken.opening && SessionKey::fromRawValue(*taken.opening)) {
        WindowState opened;
        opened.openSession = *taken.opening;
        opened.sidebarVisible = false;
        source = opened;
    }
    std::optional<WindowState> record = std::move(own);
    if (source) {
        const WindowState kept = record.value_or(WindowState{});
        WindowState merged = *source;
        merged.recent = kept.recent;
        merged.terminalFontSize = kept.terminalFontSize;
        merged.foreignViews = kept.foreignViews;
        merged.unended = kept.unended;
        record = merged;
    }
    try {
        auto remove = [store, key = WindowRecordSaving::stateKey(taken)] { store->setUIState(std::nullopt, key); };
        co_await inBackground(remove);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("a window's state could not be removed: {}", Private{std::string(error.what())});
    }
    // The record is saved under this window's own key once the restore ends.
    saving->holdOff();
    co_return record;
}

// The answers nobody had seen when the record was written stay unseen: their sessions, taken back
// from tmux under the same executions, show them so until they are looked at or work again.
void WindowRecordRestore::markUnseenAnswers(const WindowState& state) {
    const auto& runner = parts_.runner;
    if (!runner || !state.unended) return;
    std::set<ExecutionID> unseen;
    for (const auto& entry : *state.unended) {
        if (entry.unread && entry.execution) unseen.insert(*entry.execution);
    }
    if (unseen.empty()) return;
    runner->unreadTurns.modify([&](auto& ids) { ids.insert(unseen.begin(), unseen.end()); });
}

void WindowRecordRestore::openOwnSession() {
    if (!parts_.windowID.opening) return;
    if (auto key = SessionKey::fromRawValue(*parts_.windowID.opening)) window.open(*key);
}

QCoro::Task<> WindowRecordRestore::restoreTabs(WindowState applied, std::exception_ptr& failure) {
    auto guard = guardOwner(this);
    // The adoptions that come after the first list take the front tab's session back first.
    if (parts_.runner) parts_.runner->takeBackFirst(executionsFrontFirst(applied));
    applyWindowSettings(applied);
    if (applied.terminalFontSize && !fontSizeTouched.get()) {
        window.setTextSize(*applied.terminalFontSize);
    }
    std::vector<SessionSummary> restored;
    std::map<SessionKey, OpenSessions::LostProcess> lost;
    std::vector<SessionSummary> awaiting;
    std::set<SessionKey> undated;
    try {
        auto choosing = chooseTabs(applied, restored, lost, awaiting, undated);
        co_await std::move(choosing);
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
        co_return;
    }
    if (guard.gone()) co_return;
    const auto& openSessions = parts_.openSessions;
    markUnseenAnswers(applied);
    openSessions->append(restored);
    // In the order of their latest answer when the person asked for that, as switching it on
    // sorts them: the saved order follows only the answers the last run saw come in.
    openSessions->sortByActivity(undated);
    openSessions->markProcessLost(lost);
    awaitServers(awaiting);
    auto listing = listShellTabs();
    co_await std::move(listing);
    if (guard.gone()) co_return;
    restoreUseOrder(applied);
    window.reattachForeignViews(applied.foreignViews.value_or(std::vector<std::string>{}));
    auto fronting = restoreFront(applied.openSession, restored);
    co_await std::move(fronting);
    if (guard.gone()) co_return;
    Log::ui.info("restored {} session tabs", restored.size());
}

QCoro::Task<> WindowRecordRestore::restore() {
    if (hasRestored.get() || isRestoring.get()) {
        co_return;
    }
    isRestoring.set(true);
    opened_ = KeyboardOwner::act();
    auto guard = guardOwner(this);
    const WindowID windowID = parts_.windowID;
    std::exception_ptr failure;
    std::optional<WindowState> record;
    try {
        auto reading = savedState(parts_.store, WindowRecordSaving::stateKey(windowID));
        record = co_await std::move(reading);
        if (guard.gone()) co_return;
        if (placeTaken_) {
            auto taking = takenPlaceRecord(std::move(record), *placeTaken_);
            record = co_await std::move(taking);
        }
    } catch (const CancellationError&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard.gone()) co_return;

    auto& frame = *parts_.frame;
    if (!failure) {
        if (record && record->frame) {
            frame.frameToRestore.set(record->frame);
            frame.frame.set(record->frame);
        }
        frame.placementKnown.set(true);
    }

    if (!failure && !windowID.isPrimary()) {
        if (!record) {
            openOwnSession();
        } else {
            applyWindowSettings(*record);
            restoreUseOrder(*record);
            auto fronting = restoreFront(record->openSession, {});
            co_await std::move(fronting);
            if (guard.gone()) co_return;
        }
        finish(false);
        co_return;
    }

    if (!failure) {
        auto restoring = restoreTabs(record.value_or(WindowState{}), failure);
        co_await std::move(restoring);
        if (guard.gone()) co_return;
    }

    if (failure) {
        Log::ui.error("the window state could not be restored: {}", Private{descriptionOf(failure)});
        if (!windowID.isPrimary()) openOwnSession();
    }
    // Until a restore succeeds the stored tabs stay as they were: a later save would otherwise
    // replace them with the empty list this run started from.
    finish(failure != nullptr);
}

void WindowRecordRestore::finish(bool failed) {
    parts_.frame->placementKnown.set(true);
    isRestoring.set(false);
    hasRestored.set(true);
    parts_.saving->restoreEnded(failed);
    window.reconcileListedRows();
}

}  // namespace kestrow
