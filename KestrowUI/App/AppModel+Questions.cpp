/*
 * Keeps the question asked before a session is stopped and works out what will be left of its
 * conversation. Setting the session resets the fields the question shows and starts a detached
 * read, which fills stoppingConversation only if the same session is still in question when it
 * ends. The store is read in the background with the model held weakly, so a window closed
 * meanwhile just ends the work.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/InBackground.h"

namespace kestrow {

void AppModel::setStoppingSession(std::optional<SessionSummary> session) {
    // A copy, because set() replaces the value that a reference would look at.
    const auto old = stoppingSession_.get();
    stoppingSession_.set(std::move(session));
    const auto& now = stoppingSession_.get();
    const auto oldKey = old ? std::optional<SessionKey>(old->key) : std::nullopt;
    const auto newKey = now ? std::optional<SessionKey>(now->key) : std::nullopt;
    // A newer summary of the same session keeps the question as it is.
    if (oldKey == newKey) {
        return;
    }
    shells_->noteStoppingShells();
    if (!now) {
        return;
    }
    stoppingExplains.set(!firstStopExplained());
    // Emptied before the read starts, so the previous session's answer doesn't stand under the new
    // question.
    stoppingConversation.set(std::nullopt);
    std::weak_ptr<AppModel> weak = weak_from_this();
    auto asking = [weak, summary = *now](std::stop_token) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model) {
            co_return;
        }
        // A QCoro task runs as soon as it is called, and stoppedConversation uses this object only
        // up to its own wait. After that it locks a weak pointer, which is what lets the model be
        // released here.
        auto reading = model->stoppedConversation(summary, std::nullopt);
        model.reset();  // the read must not keep a closed window's model
        StoppedConversation answer = co_await std::move(reading);
        model = weak.lock();
        // An answer for a question that was cleared or moved to another session is dropped.
        if (!model || !model->stoppingSession() || model->stoppingSession()->key != summary.key) {
            co_return;
        }
        model->stoppingConversation.set(std::move(answer));
    };
    detachUITask(UITask(std::move(asking), "stop question"));
}

QCoro::Task<AppModel::StoppedConversation> AppModel::stoppedConversation(SessionSummary summary,
                                                                       std::optional<SessionSummary> resuming) {
    const SessionSummary described = resuming.value_or(summary);
    StoppedConversation notFound;
    if (!described.key.namesConversation()) {
        co_return notFound;
    }
    auto weak = weak_from_this();
    auto read = [store = store, key = described.key] { return store->session(key); };
    std::optional<SessionSummary> found;
    try {
        found = co_await inBackground(read);
    } catch (const std::exception&) {
        co_return notFound;
    }
    auto model = weak.lock();
    if (!found || !model) {
        co_return notFound;
    }
    StoppedConversation answer;
    answer.exists = true;
    if (found->origin == SessionOrigin::automated || found->availability != SessionAvailability::ok || found->isArchived) {
        answer.isInProjectList = false;
    } else {
        // An unpinned session counts as in the project list; a pinned one does so only if the
        // caller's summary is archived.
        answer.isInProjectList = summary.isPinned ? summary.isArchived : true;
    }
    if (found->project) {
        answer.project = found->project->displayName();
    }
    answer.list = model->sessionList().foldsEarlier() ? "Recent Folders" : "All Folders";
    // Without a runner nothing blocks the resume, so the stored session is offered.
    if (!(model->runner && model->runner->resumeBlockedReason(*found))) {
        answer.resumable = found;
    }
    co_return answer;
}

}  // namespace kestrow
