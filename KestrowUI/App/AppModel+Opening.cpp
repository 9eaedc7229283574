/*
 * Opens a session chosen by recency, by a step through the tabs or because it waits. sessions_
 * does the choosing; when it finds none, nothing happens.
 */
#include "KestrowUI/App/AppModel.h"

namespace kestrow {

void AppModel::openRecent(int index) { openRecent(index, std::nullopt); }

void AppModel::openRecent(int index, const std::optional<SessionKey>& named) {
    if (auto tab = sessions_->recentTab(index, named)) sessions_->open(*tab, true);
}

void AppModel::stepTab(int step) {
    if (auto tab = sessions_->steppedTab(step)) sessions_->open(*tab, true);
}

void AppModel::openNextWaiting() {
    if (auto waiting = sessions_->nextWaitingSession(browser.rows())) sessions_->open(*waiting, true);
}

}  // namespace kestrow
