#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/App/ThreadIdentity.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <unordered_map>

namespace kestrow {

void AppModel::followThreads(const SessionList& rows) {
    std::vector<const SessionSummary*> standing;
    standing.reserve(rows.size());
    for (const auto& row : rows) standing.push_back(&row);
    followThreads(standing);
}

void AppModel::followThreads(const std::vector<const SessionSummary*>& rows) {
    if (!runner || openSessions->sessions.get().empty()) {
        return;
    }
    // The rows where they stand: this runs on every list the store hands over.
    std::unordered_map<ThreadIdentity, const SessionSummary*> byThread;
    for (const auto* row : rows) {
        if (auto thread = ThreadIdentity::of(*row)) {
            byThread.insert_or_assign(*thread, row);
        }
    }
    if (byThread.empty()) {
        return;
    }
    for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
        auto thread = ThreadIdentity::of(tab);
        if (!thread) continue;
        auto found = byThread.find(*thread);
        if (found == byThread.end()) continue;
        const SessionSummary& row = *found->second;
        if (row.key == tab.key) continue;
        // A tab whose process has ended keeps showing that session.
        if (auto live = runner->runningRecord(tab.key); live && live->hasEnded()) continue;
        // The row's conversation is live under another key.
        if (auto rowKey = runner->runningKey(row); rowKey && rowKey != runner->runningKey(tab)) continue;
        if (OpenSessions::isPinnedInList(row) != OpenSessions::isPinnedInList(tab)) continue;
        replaceTab({tab.key}, row);
    }
}

void AppModel::foldThreads() {
    if (folding.get()) {
        foldAgain.set(true);
        return;
    }
    folding.set(true);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto passes = [weak](std::stop_token) -> QCoro::Task<> {
        while (auto model = weak.lock()) {
            model->foldAgain.set(false);
            co_await model->foldListedThreads();
            if (!model->foldAgain.get()) {
                model->folding.set(false);
                break;
            }
        }
    };
    // Kept only so that it is not dropped; the model going away ends it after its current pass.
    foldTask_ = UITask(std::move(passes), "fold threads");
}

QCoro::Task<> AppModel::foldListedThreads() {
    auto guard = guardOwner(this);
    const auto seen = rowKeysSeen.get().value_or(std::set<SessionKey>{});
    for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
        if (tab.conversationID || seen.contains(tab.key)) {
            continue;
        }
        std::optional<SessionSummary> found;
        try {
            auto read = [store = store, key = tab.key] { return store->session(key); };
            found = co_await inBackground(read);
        } catch (const std::exception&) {
        }
        auto model = guard.lock();
        if (!model) co_return;
        if (!found || !found->conversationID) {
            continue;
        }
        const auto learnt = overlayPendingPin(*found);
        if (runner) {
            runner->note(learnt);
        }
        if (holds(learnt.key)) {
            setOpenSession(learnt);
        }
        openSessions->refresh(learnt);
    }

    std::unordered_map<ThreadIdentity, SessionSummary> first;
    for (const auto tabs = openSessions->sessions.get(); const auto& tab : tabs) {
        auto thread = ThreadIdentity::of(tab);
        if (!thread) continue;
        if (auto earlier = first.find(*thread); earlier != first.end()) {
            replaceTab({tab.key}, earlier->second);
        } else {
            first.emplace(*thread, tab);
        }
    }
    listRunningSessions();
    followThreads(browser.rows());
}

}  // namespace kestrow
