/*
 * Passes the quit guard's calls on to the updater and the usage question, locking a weak pointer
 * for each call; once the target is gone, takeRelaunch answers false and the other two do nothing.
 */
#include "Moorwick/QuitUpdates.h"

#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Updates/UsageQuestion.h"
#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

QuitUpdates::QuitUpdates(std::weak_ptr<AppUpdates> updates, std::weak_ptr<kestrow::UsageQuestion> question)
    : updates_(std::move(updates)), question_(std::move(question)) {}

bool QuitUpdates::takeRelaunch(Date now) {
    const auto updates = updates_.lock();
    return updates && updates->takeRelaunch(now);
}

void QuitUpdates::quitting() {
    const auto updates = updates_.lock();
    if (!updates) return;
    updates->usage()->quitting();
    // Comes after the counters' note, under the same lock, so the updater stays alive across both
    // calls.
    updates->quitGoesAhead();
}

void QuitUpdates::setHeldForQuit(bool held) {
    if (const auto question = question_.lock()) question->setHeldForQuit(held);
}

}  // namespace kestrow
