/*
 * Loads the stored flags into observables at construction, then writes each later change to both
 * the observable and the defaults. The finished key carries two facts: its presence means decided,
 * its value means finished. The notices are stored as text, and a stored answer wins over a
 * derived one.
 */
#include "KestrowUI/Settings/WelcomeState.h"

namespace kestrow {

namespace {

constexpr const char* shown = "show";
constexpr const char* done = "done";

}  // namespace

WelcomeState::WelcomeState(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    // With no store to remember an answer, all is marked decided and finished, so decide() returns
    // at once.
    if (!defaults_) {
        hasFinished.set(true);
        isDecided.set(true);
        isListNoteDismissed.set(true);
        return;
    }
    const std::optional<DefaultsValue> finished = defaults_->value(finishedKey);
    // A stored false is still a decision: the welcome is due and was not finished, so isDecided is
    // true and hasFinished false.
    isDecided.set(finished.has_value());
    hasFinished.set(finished && finished->asBool().value_or(false));
    isListNoteDismissed.set(defaults_->boolean(listNoteDismissedKey).value_or(false));
    setUpNotice(earlierNoticeKey, showsEarlierNotice);
    setUpNotice(phoneNoticeKey, showsPhoneNotice);
}

void WelcomeState::setUpNotice(const char* key, Observable<bool>& shows) {
    if (std::optional<std::string> stored = defaults_->text(key)) {
        shows.set(*stored == shown);
        return;
    }
    if (!isDecided.get()) return;  // decide() settles it
    // An installation decided before the notice existed sees it once it has finished its welcome.
    shows.set(hasFinished.get());
    defaults_->set(key, hasFinished.get() ? shown : done);
}

void WelcomeState::decideNotice(const char* key, Observable<bool>& shows, bool isNewInstall) {
    // A stored answer was already loaded by setUpNotice() and must not be overwritten.
    if (defaults_ && defaults_->text(key)) return;
    shows.set(!isNewInstall);
    if (defaults_) defaults_->set(key, isNewInstall ? done : shown);
}

void WelcomeState::decide(bool isNewInstall) {
    if (isDecided.get()) return;
    // The notices are settled before the finished key is written. If the run ends in between, the
    // next one is still undecided and comes back here, keeping the notice answers already stored.
    decideNotice(earlierNoticeKey, showsEarlierNotice, isNewInstall);
    decideNotice(phoneNoticeKey, showsPhoneNotice, isNewInstall);
    if (!isNewInstall) {
        finish();
        return;
    }
    isDecided.set(true);
    if (defaults_) defaults_->set(finishedKey, false);
}

void WelcomeState::finish() {
    isDecided.set(true);
    if (hasFinished.get()) return;
    hasFinished.set(true);
    if (defaults_) defaults_->set(finishedKey, true);
}

void WelcomeState::skipForThisRun() {
    // With isDecided set, a later decide() in this run does nothing and so stores nothing either.
    isDecided.set(true);
    hasFinished.set(true);
}

void WelcomeState::dismissListNote() {
    if (isListNoteDismissed.get()) return;
    isListNoteDismissed.set(true);
    if (defaults_) defaults_->set(listNoteDismissedKey, true);
}

void WelcomeState::dismissNotice(const char* key, Observable<bool>& shows) {
    if (!shows.get()) return;
    shows.set(false);
    if (defaults_) defaults_->set(key, done);
}

void WelcomeState::dismissEarlierNotice() { dismissNotice(earlierNoticeKey, showsEarlierNotice); }

void WelcomeState::dismissPhoneNotice() { dismissNotice(phoneNoticeKey, showsPhoneNotice); }

}  // namespace kestrow
