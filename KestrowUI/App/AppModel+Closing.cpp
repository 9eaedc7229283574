/*
 * Closes sessions and shuts a window down. Stopping a session first surveys what is running, then
 * closes it, stops it or asks, depending on what the survey and its shells show. A window's
 * shutdown discards or flushes its saved state before the workspace and the open sessions let go
 * of it.
 */
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachineRemovals.h"

#include "KestrowUI/Windows/WindowRegistry.h"

#include <algorithm>

namespace kestrow {

void AppModel::stopOrAsk(const SessionSummary& summary) {
    const bool pinned = OpenSessions::isPinnedInList(summary);
    if (auto record = runner->runningRecord(*sessions_->runningKey(summary)); record && !runner->canStop(*record)) {
        files.beep();
        return;
    }
    // The task holds the runner but not the model, which may go away during either wait.
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto deciding = [weak, runner = runner, summary, pinned](std::stop_token) -> QCoro::Task<> {
        auto surveying = runner->refreshSurvey();
        co_await std::move(surveying);
        auto model = weak.lock();
        if (!model) co_return;
        // The session may have ended while the survey ran: then it is only closed.
        if (model->runner->runningKey(summary)) {
            auto asking = model->shells().busyShellProgramsAsking(summary);
            // Let go before the wait, then locked again after it.
            model.reset();
            auto busyShells = co_await std::move(asking);
            model = weak.lock();
            if (!model) co_return;
            // Asked again because the session may have ended while its shells were checked;
            // nothing is left to stop then.
            const auto running = model->runner->runningKey(summary);
            if (!running) co_return;
            const auto record = model->runner->runningRecord(*running);
            const bool idle = record && record->activity && record->activity->state != SessionState::working;
            // Stopping without a question needs all three: the first stop was explained, the
            // activity is known and not working, and no shell is busy. A record without activity
            // therefore leads to the question.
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

bool AppModel::closingForGood() const {
    if (windowID.isPrimary()) {
        return false;
    }
    auto registry = windows.lock();
    // A registry that is already gone counts as closing for good.
    return !registry || !registry->isTerminating();
}

void AppModel::stop() {
    gitFollowing_->stopFollowingGit();
    browser.stop();
    projectMembers.stop();
    archivedProbe.stop();
}

void AppModel::stopWindow() {
    preview_->stop();
    frontArtifacts_->stop();
    if (closingForGood()) {
        saving_->discard();
    } else {
        saving_->flush();
    }
    // After the state is taken: the workspace lets its tabs go without saving a state without them.
    files.stop();
    AppModelMachineRemovals::stopFollowing(*this);
    const auto& behind = overview_->overviewReturn.get();
    // The session behind the overview is passed along only when it was not listed.
    sessions_->forgetEndedFront(behind && !overview_->overviewReturnWasListed ? std::optional(behind->key) : std::nullopt);
    openSessions->windowClosed(windowID);
}

}  // namespace kestrow
