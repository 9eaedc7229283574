/*
 * Connects the shells pane to one window's model. Reads return the current value of the model's
 * state and do not subscribe to it, and commands go to the model, which holds the state.
 */
#include "KestrowUI/App/AppModelShellsHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

AppModelShellsHost::AppModelShellsHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

// Points into the runner, so it is null without one and valid only while that runner lives. Ask
// again rather than storing it.
SessionShells* AppModelShellsHost::shells() const { return model_->runner ? &model_->runner->shells : nullptr; }

std::function<bool(const std::string&)> AppModelShellsHost::shellLinkOpener(const ExecutionID& shell) {
    return model_->linkOpenerForShell(shell);
}

std::function<void()> AppModelShellsHost::shellDropRefusal(const ExecutionID& shell) {
    return model_->dropRefusalForShell(shell);
}

std::optional<SessionSummary> AppModelShellsHost::frontSession() const { return model_->openSession(); }

std::optional<SessionKey> AppModelShellsHost::frontShellOwner() const { return model_->frontShellOwner(); }

bool AppModelShellsHost::showsShells() const { return model_->showsShells(); }

WorkspaceFiles::Placement AppModelShellsHost::shellPlacement() const { return model_->shellPlacement.get(); }

void AppModelShellsHost::setShellPlacement(WorkspaceFiles::Placement placement) { model_->setShellPlacement(placement); }

double AppModelShellsHost::shellFraction() const { return model_->shellFraction.get(); }

void AppModelShellsHost::dragShellFraction(double fraction) {
    // Set before saving, so that the saved window state can include the new fraction. Each call
    // saves, including every step of a drag that is reported here.
    model_->shellFraction.set(fraction);
    model_->saveWindowState();
}

std::optional<KeyboardAsk<ExecutionID>> AppModelShellsHost::shellToFocus() const { return model_->shellToFocus.get(); }

void AppModelShellsHost::shellTookFocus(const ExecutionID& shell) { model_->shellTookFocus(shell); }

void AppModelShellsHost::focusShell(const ExecutionID& shell) { model_->focusShell(shell); }

void AppModelShellsHost::closeShell(const ExecutionID& shell) { model_->closeShell(shell); }

// No session is named, so the choice is left to the model.
void AppModelShellsHost::newShell() { model_->newShell(std::nullopt); }

void AppModelShellsHost::hideShells() { model_->hideShells(); }

std::optional<ShellClosing> AppModelShellsHost::closingShells() const { return model_->closingShells.get(); }

void AppModelShellsHost::confirmClosingShells() { model_->confirmClosingShells(); }

// Cancelling only clears the pending question; no shell is closed here.
void AppModelShellsHost::cancelClosingShells() { model_->closingShells.set(std::nullopt); }

}  // namespace kestrow
