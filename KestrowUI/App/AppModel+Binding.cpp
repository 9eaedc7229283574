#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::bindLaunchedTabs() {
    if (windowID.isPrimary() && restore_->hasRestored.get()) {
        launchBinding_->bindLaunchedTabs();
    }
}

void AppModel::hostedSurveyed() {
    auto released = openSessions->stopAwaiting([](const SessionKey& key) { return !key.machine(); });
    for (const auto& key : released) {
        sessions_->pruneIfClosed(key);
    }
    sessions_->settleLostMarks();
    restore_->listShellTabsLater();
}

}  // namespace kestrow
