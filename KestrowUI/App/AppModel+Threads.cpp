#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/App/ThreadIdentity.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/OwnerGuard.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kestrow {

void AppModel::followThreads(const SessionList& rows) {
    followThreads(rows, [](const SessionSummary& row) { return &row; });
}

void AppModel::followThreads(const SessionList& rows,
                             const std::function<const SessionSummary*(const SessionSummary&)>& standIn) {
    const auto& tabs = openSessions->sessions.get();
    if (!runner || tabs.empty()) {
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
        if (auto found = byThread.find(*thread); found != byThread.end()) found->second = row;
    }
    // Decided over the tabs as they stand, then moved: a move changes the tab list, not what the
    // next tab's checks read.
    std::vector<std::pair<SessionKey, const SessionSummary*>> moves;
    for (const auto& tab : tabs) {
        auto thread = ThreadIdentity::of(tab);
        if (!thread) continue;
        const SessionSummary* row = byThread.at(*thread);
        if (!row || row->key == tab.key) continue;
        // A tab whose process has ended keeps showing that session.
        if (auto live = runner->runningRecord(tab.key); live && live->hasEnded()) continue;
        // The row's conversation is live under another key.
        if (auto rowKey = runner->runningKey(*row); rowKey && rowKey != runner->runningKey(tab)) continue;
        if (OpenSessions::isPinnedInList(*row) != OpenSessions::isPinnedInList(tab)) continue;
        moves.emplace_back(tab.key, row);
    }
    for (const auto& [key, row] : moves) sessions_->replaceTab({key}, *row);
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
        const auto learnt = sessionList_->overlayPendingPin(*found);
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
            sessions_->replaceTab({tab.key}, earlier->second);
        } else {
            first.emplace(*thread, tab);
        }
    }
    sessions_->listRunning(browser.rows());
    followThreads(browser.rows());
}

}  // namespace kestrow
