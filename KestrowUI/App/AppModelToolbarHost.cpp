/*
 * Computes the toolbar's yes-or-no answers from the window's AppModel and the areas it gives
 * access to, afresh on each call.
 */
#include "KestrowUI/App/AppModelToolbarHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

AppModelToolbarHost::AppModelToolbarHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

bool AppModelToolbarHost::hasFrontSession() const { return model_->windowSessions().openSession().has_value(); }

bool AppModelToolbarHost::canToggleShells() const { return model_->shells().canToggleShells(); }

bool AppModelToolbarHost::isShowingOverview() const { return model_->overview().isShowingOverview(); }

// Reads the isAsked flag itself, while isShowingOverview() leaves the decision to the overview;
// keep the two apart.
bool AppModelToolbarHost::overviewAsked() const { return model_->overview().isAsked.get(); }

bool AppModelToolbarHost::canLeaveOverview() const { return model_->overview().canLeaveOverview(); }

// Looks at the list of open sessions, not at whether one is in front.
bool AppModelToolbarHost::hasOpenSessions() const { return !model_->openSessions->sessions.get().empty(); }

bool AppModelToolbarHost::hasRunner() const { return model_->runner != nullptr; }

}  // namespace kestrow
