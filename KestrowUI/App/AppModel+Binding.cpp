/*
 * Follows up on launch and on the survey of hosted sessions, acting on tabs once this window has
 * restored them.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Base/UITask.h"

namespace kestrow {

void AppModel::bindLaunchedTabs() {
    if (windowID.isPrimary() && hasRestored.get()) {
        launchBinding_->bindLaunchedTabs();
    }
}

void AppModel::hostedSurveyed() {
    // Keys without a machine stop waiting; those on other machines wait on.
    auto released = openSessions->stopAwaiting([](const SessionKey& key) { return !key.machine(); });
    for (const auto& key : released) {
        sessions_->pruneIfClosed(key);
    }
    sessions_->settleLostMarks();
    if (hasRestored.get()) {
        // The strong reference keeps the model alive until the listing ends.
        auto self = shared_from_this();
        detachUITask(UITask([self](std::stop_token) -> QCoro::Task<> { co_await self->listShellTabs(); }, "list shell tabs"));
    }
}

}  // namespace kestrow
