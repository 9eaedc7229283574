#include "KestrowUI/Updates/UsageQuestion.h"

#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Usage/UsageCounters.h"

namespace kestrow {

namespace {

Observable<std::shared_ptr<UsageQuestion>>& sharedQuestion() {
    static Observable<std::shared_ptr<UsageQuestion>> question;
    return question;
}

}  // namespace

const Observable<std::shared_ptr<UsageQuestion>>& UsageQuestion::shared() { return sharedQuestion(); }

void UsageQuestion::share(std::shared_ptr<UsageQuestion> question) { sharedQuestion().set(std::move(question)); }

UsageQuestion::UsageQuestion(std::shared_ptr<AppUpdates> updates) : updates_(std::move(updates)) {}

void UsageQuestion::windowAppeared(const WindowID& window) {
    if (decided_ || !updates_) return;
    decided_ = true;
    updates_->refresh();
    // Turning automatic checks on later in this run does not bring it up before the next.
    if (updates_->availability().available() && updates_->checksAutomatically() &&
        !updates_->usage()->questionAnswered.get()) {
        window_.set(window);
    }
}

bool UsageQuestion::isUp(const WindowID& window) const {
    if (window_.get() != window) return false;
    if (updates_->usage()->questionAnswered.get()) return false;
    if (hasGoneUp_.get()) return true;
    return !updates_->isShowingUpdater() && !heldForQuit_.get();
}

void UsageQuestion::answer(bool share) {
    updates_->usage()->answerQuestion(share);
    window_.set(std::nullopt);
}

}  // namespace kestrow
