#include "KestrowUI/App/AppModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::closeOpenSession() {
    if (auto front = openSession()) {
        close(*front);
    }
}

void AppModel::closeOrStop(const SessionSummary& summary) {
    const bool pinned = OpenSessions::isPinnedInList(summary);
    if (pinned && !sessions_->runningKey(summary)) {
        return;
    }
    if (openSessions->awaitingServer.get().contains(summary.key)) {
        files.beep();
        return;
    }
    if (!sessions_->runningKey(summary)) {
        close(summary);
        return;
    }
    if (auto record = runner->runningRecord(*sessions_->runningKey(summary)); record && !runner->canStop(*record)) {
        files.beep();
        return;
    }
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto deciding = [weak, runner = runner, summary, pinned](std::stop_token) -> QCoro::Task<> {
        auto surveying = runner->refreshSurvey();
        co_await std::move(surveying);
        auto model = weak.lock();
        if (!model) co_return;
        // The session may have ended while the survey ran: then it is only closed.
        if (model->runner->runningKey(summary)) {
            auto asking = model->shells().busyShellProgramsAsking(summary);
            model.reset();
            auto busyShells = co_await std::move(asking);
            model = weak.lock();
            if (!model) co_return;
            const auto running = model->runner->runningKey(summary);
            if (!running) co_return;
            const auto record = model->runner->runningRecord(*running);
            const bool idle = record && record->activity && record->activity->state != SessionState::working;
            if (model->firstStopExplained() && idle && busyShells.empty()) {
                model->stopProcess(summary);
                co_return;
            }
            model->shells().askToStop(summary, std::move(busyShells));
            co_return;
        }
        if (!pinned) {
            model->close(summary);
        }
    };
    detachUITask(UITask(std::move(deciding), "close or stop"));
}

void AppModel::moveTab(const SessionKey& key, const SessionKey& target) {
    openSessions->move(key, target);
    saveWindowState();
}

void AppModel::closeOtherSessions(const SessionSummary& summary) {
    const std::vector<SessionSummary> collected = sessions_->otherClosableTabs(summary);
    if (collected.empty()) {
        return;
    }
    std::vector<SessionKey> releasing;
    std::set<SessionKey> keys;
    for (const auto& tab : collected) {
        releasing.push_back(runner ? runner->heldKey(tab).value_or(tab.key) : tab.key);
        keys.insert(tab.key);
    }
    openSessions->remove(keys);
    sessions_->useOrder.modify([&](auto& order) { std::erase_if(order, [&](const SessionKey& k) { return keys.contains(k); }); });
    if (holds(summary.key)) {
        // Already in front.
    } else if (!sessions_->isHeldElsewhere(summary.key)) {
        setOpenSession(summary);
        preview_->showPreviewForOpenSession();
    } else if (openSession() && keys.contains(openSession()->key)) {
        setOpenSession(sessions_->mostRecentlyUsed({}));
        preview_->showPreviewForOpenSession();
    }
    saveWindowState();
    if (!runner) {
        return;
    }
    auto forgetting = [runner = runner, releasing](std::stop_token) -> QCoro::Task<> {
        for (const auto& key : releasing) {
            auto forget = runner->forget(key);
            co_await std::move(forget);
        }
    };
    detachUITask(UITask(std::move(forgetting), "forget closed tabs"));
}

void AppModel::releaseEndedSessions() {
    std::optional<SessionKey> key;
    if (openSession()) {
        key = openSession()->key;
    } else if (overview_->overviewReturn.get() && !overview_->overviewReturnWasListed) {
        key = overview_->overviewReturn.get()->key;
    }
    if (!runner || !key || openSessions->contains(*key) || sessions_->isHeldElsewhere(*key)) {
        return;
    }
    auto forgetting = [runner = runner, key = *key](std::stop_token) -> QCoro::Task<> {
        auto forget = runner->forget(key);
        co_await std::move(forget);
    };
    detachUITask(UITask(std::move(forgetting), "forget the ended front"));
}

}  // namespace kestrow
