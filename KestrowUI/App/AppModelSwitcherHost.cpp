/*
 * Answers the switcher's questions and carries out its actions by forwarding each call to the
 * window's AppModel. Nothing is cached, so each answer reflects the model at the moment of the
 * call. The runner and the machines model may be null and are checked before use; the switcher and
 * the clock are dereferenced unchecked, so the model must have both.
 */
#include "KestrowUI/App/AppModelSwitcherHost.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

AppModelSwitcherHost::AppModelSwitcherHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

SessionSwitcherModel& AppModelSwitcherHost::switcher() const { return *model_->switcher; }

bool AppModelSwitcherHost::isSwitcherShown() const { return model_->switcherVisible.get(); }

int AppModelSwitcherHost::focusToken() const { return model_->focusSwitcherToken.get(); }

bool AppModelSwitcherHost::hasRunner() const { return model_->runner != nullptr; }

// Without a runner no session counts as live; otherwise a session is live when the runner has a
// running key for it.
bool AppModelSwitcherHost::isLive(const SessionSummary& session) const {
    return model_->runner && model_->runner->runningKey(session).has_value();
}

// A session without a machine passes even when there is no machines model; a named machine with no
// machines model gives false.
bool AppModelSwitcherHost::showsMachine(const std::optional<MachineID>& machine) const {
    return !machine || (model_->machines && model_->machines->shows(machine));
}

std::optional<std::string> AppModelSwitcherHost::machineName(const MachineID& machine) const {
    if (!model_->machines) return std::nullopt;
    return model_->machines->name(machine);
}

Date AppModelSwitcherHost::now() const { return model_->clock->now(); }

void AppModelSwitcherHost::hideSwitcher() { model_->hideSwitcher(); }

void AppModelSwitcherHost::openSelection(bool resuming) { model_->openSwitcherSelection(resuming); }

void AppModelSwitcherHost::choose(const SessionSummary& session, bool first) { model_->choose(session, first); }

void AppModelSwitcherHost::chooseArtifact(const ArtifactHit& page, bool first) { model_->chooseArtifact(page, first); }

void AppModelSwitcherHost::chooseFolder(const FolderChoice& choice, bool first) { model_->chooseFolder(choice, first); }

}  // namespace kestrow
