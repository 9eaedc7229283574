#include "KestrowUI/App/AppModel.h"

#include <algorithm>

namespace kestrow {

void AppModel::stopOrAsk(const SessionSummary& summary) {
    const bool pinned = OpenSessions::isPinnedInList(summary);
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
            if (model->stops_->firstStop->hasExplained() && idle && busyShells.empty()) {
                model->stops_->stopProcess(summary);
                co_return;
            }
            model->shells().askToStop(summary, std::move(busyShells));
            co_return;
        }
        if (!pinned) {
            model->sessions_->close(summary);
        }
    };
    detachUITask(UITask(std::move(deciding), "close or stop"));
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
