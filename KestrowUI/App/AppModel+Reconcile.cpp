/*
 * Brings the window's sessions and tabs in line with the rows the store has just handed over, and
 * answers whether a running session already has a place in some window. Rows pass through one
 * filter first, which lays pending pins over them and settles keys listed twice, and the session
 * and thread models then read the result through pointers. Listing pinned, running and shell tabs
 * waits until the primary window has restored its own.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>
#include <map>

namespace kestrow {

void AppModel::reconcile(const SessionList& rows) {
    // Every commit hands over the whole list, mostly with one row changed: the rows are looked at
    // where they stand, each key is looked up once, and only the rows a pending pin overlays are
    // copied.
    const auto listed = reconciledKeys_.take(rows);
    sessionList_->takeRows(rows);
    // Keyed by the row's address, so rows must stay where they are for the whole call. The
    // pointers and references given out below are good for that long too.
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
    sessions_->takeFresher(fresherOf);

    if (windowID.isPrimary() && hasRestored.get()) {
        std::vector<const SessionSummary*> summaries;
        summaries.reserve(rows.size());
        // With rows A1, B, A2, where both A's share a key, the list becomes A2, B, A2: each entry
        // of a doubled key points to the later row.
        for (const auto& row : rows) summaries.push_back(listed.anyTwice ? fresherOf(row.key) : &standing(row));
        sessions_->listPinned(summaries, [&](const SessionSummary& summary) {
            return !summary.machine() || (machines && machines->shows(summary.machine()));
        });

        threads_->follow(rows, [&](const SessionSummary& row) -> const SessionSummary* {
            // Of the same A1, B, A2, the thread model gets null for A1 and the row itself for A2,
            // so a key is followed once.
            if (listed.anyTwice && reconciledKeys_.row(row.key) != &row) return nullptr;
            return &standing(row);
        });
        threads_->noteRowKeys(rows, reconciledKeys_.size(), !listed.keysChanged());

        sessions_->listRunning(browser.rows());
        if (runner) {
            const auto& shells = runner->shells.shells.get();
            const bool shellsWithoutTab = std::any_of(shells.begin(), shells.end(), [&](const auto& entry) {
                return !openSessions->contains(entry.first);
            });
            if (shellsWithoutTab) {
                // listShellTabs waits on store reads, so the task holds the model until it is
                // done.
                auto self = shared_from_this();
                detachUITask(UITask([self](std::stop_token) -> QCoro::Task<> { co_await self->listShellTabs(); },
                                    "list shell tabs"));
            }
        }
        bindLaunchedTabs();
    }

    sessions_->noteTabs();
}

void AppModel::refresh(const SessionSummary& changed) { sessions_->refresh(sessionList_->overlayPendingPin(changed)); }

void AppModel::frontsFollowTheirTabs() {
    auto registry = windows.lock();
    if (!registry) {
        sessions_->frontFollowsItsTab();
        return;
    }
    // The list is copied for the loop, so a window that comes or goes while the fronts move
    // doesn't disturb the walk.
    for (const auto models = registry->modelsInOrder(); const auto& model : models) {
        model->frontFollowsItsTab();
    }
}

void AppModel::listRecorded(const SessionRunner::Running& running) {
    // A session started or resumed anywhere in the application ends the welcome.
    welcome_->flags->finish();
    // During a restore nothing is listed here: chooseTabs goes through the runner's live sessions
    // itself and would meet the same one.
    if (isRestoring.get()) {
        return;
    }
    sessions_->listRecorded(running, browser.rows());
}

bool AppModel::stands(const SessionRunner::Running& running) const {
    // This window's own list is asked first; after that, showing the session in one registered
    // window is enough.
    if (sessions_->lists(running)) {
        return true;
    }
    auto registry = windows.lock();
    if (!registry) {
        return sessions_->isShowing(running.session);
    }
    const auto& models = registry->modelsInOrder();
    return std::any_of(models.begin(), models.end(),
                       [&](const std::shared_ptr<WindowRegistryHost>& model) { return model->isShowing(running.session); });
}

}  // namespace kestrow
