#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

namespace kestrow {

namespace {

std::optional<SessionSummary> tabOf(const std::vector<SessionSummary>& tabs, const SessionKey& key) {
    auto found = std::find_if(tabs.begin(), tabs.end(), [&](const SessionSummary& tab) { return tab.key == key; });
    return found == tabs.end() ? std::nullopt : std::optional<SessionSummary>(*found);
}

}  // namespace

void AppModel::reconcile(const SessionList& rows) {
    // Every commit hands over the whole list, mostly with one row changed: the rows are looked at
    // where they stand, each key is looked up once, and only the rows a pending pin overlays are
    // copied.
    const auto listed = reconciledKeys_.take(rows);
    sessionList_->takeRows(rows);
    std::map<const SessionSummary*, SessionSummary> overlaid;
    if (!sessionList_->pendingPins.empty()) {
        for (const auto& row : rows) {
            if (sessionList_->pendingPins.contains(row.key)) overlaid.insert_or_assign(&row, sessionList_->overlayPendingPin(row));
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
    if (auto front = openSession()) {
        if (const auto* fresher = fresherOf(front->key); fresher && *fresher != *front) {
            setOpenSession(*fresher);
        }
    }
    // Only a tab's own refresh changes its summary, so an equal row changes nothing. The tabs are
    // compared where they stand and refreshed after: a refresh replaces the list of tabs.
    std::vector<const SessionSummary*> refreshed;
    for (const auto& tab : openSessions->sessions.get()) {
        if (const auto* fresher = fresherOf(tab.key); fresher && *fresher != tab) refreshed.push_back(fresher);
    }
    for (const auto* fresher : refreshed) openSessions->refresh(*fresher);

    if (windowID.isPrimary() && hasRestored.get()) {
        std::vector<SessionSummary> pinned;
        std::set<std::string_view> pinnedKeys;
        for (const auto& row : rows) {
            const auto& summary = listed.anyTwice ? *fresherOf(row.key) : standing(row);
            if (!OpenSessions::isPinnedInList(summary)) continue;
            const bool mayShow = !summary.machine() || (machines && machines->shows(summary.machine()));
            if (mayShow && !pinnedKeys.contains(summary.key.rawValue()) && !sessions_->listedEntry(summary)) {
                pinned.push_back(summary);
                pinnedKeys.insert(summary.key.rawValue());
            }
        }
        if (!pinned.empty()) {
            openSessions->append(pinned);
            saveWindowState();
        }

        followThreads(rows, [&](const SessionSummary& row) -> const SessionSummary* {
            if (listed.anyTwice && reconciledKeys_.row(row.key) != &row) return nullptr;
            return &standing(row);
        });
        noteRowKeys(rows, listed);

        listRunningSessions();
        if (runner) {
            const auto& shells = runner->shells.shells.get();
            const bool shellsWithoutTab = std::any_of(shells.begin(), shells.end(), [&](const auto& entry) {
                return !openSessions->contains(entry.first);
            });
            if (shellsWithoutTab) {
                auto self = shared_from_this();
                detachUITask(UITask([self](std::stop_token) -> QCoro::Task<> { co_await self->listShellTabs(); },
                                    "list shell tabs"));
            }
        }
        bindLaunchedTabs();
    }

    if (runner) {
        for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
            runner->note(tab);
        }
    }
}

void AppModel::noteRowKeys(const SessionList& rows, const ReconciledKeys::Change& listed) {
    const auto& seen = rowKeysSeen.get();
    // The keys seen follow every list this window reconciles from its first, as the kept keys do;
    // the same keys again leave them as they are.
    if (seen && seen->size() == reconciledKeys_.size() && !listed.keysChanged()) return;
    std::set<SessionKey> keys;
    for (const auto& row : rows) keys.insert(row.key);
    const bool anyGone = !seen || std::any_of(seen->begin(), seen->end(),
                                              [&](const SessionKey& key) { return !keys.contains(key); });
    rowKeysSeen.set(std::move(keys));
    if (anyGone) {
        foldThreads();
    }
}

void AppModel::refresh(const SessionSummary& changed) {
    const auto summary = sessionList_->overlayPendingPin(changed);
    if (runner) {
        runner->note(summary);
    }
    if (holds(summary.key)) {
        setOpenSession(summary);
    }
    openSessions->refresh(summary);
}

void AppModel::replaceTab(const std::vector<SessionKey>& oldKeys, const SessionSummary& summary) {
    auto open = std::find_if(oldKeys.begin(), oldKeys.end(), [&](const SessionKey& key) { return openSessions->contains(key); });
    if (open == oldKeys.end() || *open == summary.key) {
        return;
    }
    const SessionKey old = *open;
    openSessions->replace(old, summary);
    if (std::find(sessions_->useOrder.get().begin(), sessions_->useOrder.get().end(), old) != sessions_->useOrder.get().end()) {
        sessions_->useOrder.modify([&](auto& order) { std::erase(order, old); });
    }
    std::shared_ptr<WindowRegistryHost> showing;
    if (holds(old)) {
        showing = shared_from_this();
    } else if (auto registry = windows.lock()) {
        showing = registry->model(old);
    }
    if (showing) {
        showing->follow(old, summary);
    }
    saveWindowState();
}

void AppModel::settleLostMarks() {
    std::set<SessionKey> settled;
    for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
        if (openSessions->lostMark(tab.key) && runner && runner->heldKey(tab)) {
            settled.insert(tab.key);
        }
    }
    openSessions->clearProcessLost(settled);
    saveWindowState();
}

void AppModel::frontsFollowTheirTabs() {
    auto registry = windows.lock();
    if (!registry) {
        frontFollowsItsTab();
        return;
    }
    for (const auto models = registry->modelsInOrder(); const auto& model : models) {
        model->frontFollowsItsTab();
    }
}

void AppModel::frontFollowsItsTab() {
    auto front = openSession();
    if (!front) {
        return;
    }
    if (auto tab = tabOf(openSessions->sessions.get(), front->key); tab && *tab != *front) {
        setOpenSession(*tab);
    }
}

void AppModel::follow(const SessionKey& old, const SessionSummary& summary) {
    auto replaceKey = [&](auto& keys) {
        if (keys.erase(old) > 0) keys.insert(summary.key);
    };
    if (holds(old)) {
        sessions_->handingOver = old;
        setOpenSession(summary);
        sessions_->handingOver.reset();
        auto order = sessions_->useOrder.get();
        std::erase(order, summary.key);
        order.insert(order.begin(), summary.key);
        sessions_->useOrder.set(std::move(order));
        // The ask moves to the new key and keeps the act it was made under.
        if (sessions_->asksForTerminal(old)) {
            sessions_->askForTerminal(sessions_->runningKey(summary).value_or(summary.key), sessions_->terminalToFocus.get()->act);
        }
    }
    if (sessions_->listSelection.get().contains(old)) sessions_->listSelection.modify(replaceKey);
    if (tabs_->tabSelection.get().contains(old)) tabs_->tabSelection.modify(replaceKey);
    if (tabs_->tabSelectionAnchor == old) tabs_->tabSelectionAnchor = summary.key;
}

void AppModel::listRunningSessions() {
    if (!runner) {
        return;
    }
    auto resolving = [this](const SessionSummary& s) { return sessions_->runningKey(s); };
    std::vector<SessionSummary> listing;
    for (const auto& live : runner->liveSessions()) {
        if (WindowSessions::listedTab(live, openSessions->sessions.get(), resolving)) {
            continue;
        }
        const auto& rows = browser.rows();
        auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return WindowSessions::row(r, live, resolving); });
        listing.push_back(standing != rows.end() ? *standing : WindowSessions::summary(live));
    }
    if (!listing.empty()) {
        openSessions->list(listing);
    }
}

void AppModel::listRecorded(const SessionRunner::Running& running) {
    // A session started or resumed anywhere in the application ends the welcome.
    welcome_->flags->finish();
    if (isRestoring.get()) {
        return;
    }
    auto resolving = [this](const SessionSummary& s) { return sessions_->runningKey(s); };
    if (WindowSessions::listedTab(running, openSessions->sessions.get(), resolving)) {
        return;
    }
    const auto& rows = browser.rows();
    auto standing = std::find_if(rows.begin(), rows.end(), [&](const SessionSummary& r) { return WindowSessions::row(r, running, resolving); });
    openSessions->list({standing != rows.end() ? *standing : WindowSessions::summary(running)});
}

bool AppModel::isShowing(const SessionKey& execution) const {
    auto front = openSession();
    if (!front) {
        return false;
    }
    return front->key == execution || (runner && runner->runningKey(*front) == execution);
}

bool AppModel::stands(const SessionRunner::Running& running) const {
    auto resolving = [this](const SessionSummary& s) { return sessions_->runningKey(s); };
    if (WindowSessions::listedTab(running, openSessions->sessions.get(), resolving)) {
        return true;
    }
    auto registry = windows.lock();
    if (!registry) {
        return isShowing(running.session);
    }
    const auto& models = registry->modelsInOrder();
    return std::any_of(models.begin(), models.end(),
                       [&](const std::shared_ptr<WindowRegistryHost>& model) { return model->isShowing(running.session); });
}

}  // namespace kestrow
