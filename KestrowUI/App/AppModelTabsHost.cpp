/*
 * Forwards the tab strip's reads and actions to the window's AppModel, going through its tabs()
 * for selection, help texts and clicks. No state is kept besides the model pointer, so answers can
 * change between two calls.
 */
#include "KestrowUI/App/AppModelTabsHost.h"

#include "KestrowUI/App/AppModel.h"

namespace kestrow {

AppModelTabsHost::AppModelTabsHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

OpenSessions& AppModelTabsHost::openSessions() const { return *model_->openSessions; }

WindowID AppModelTabsHost::windowID() const { return model_->windowID; }

std::optional<SessionKey> AppModelTabsHost::frontKey() const {
    // The key is copied into the result, so it stays valid after the front session changes; with
    // no front session the result is empty.
    if (const auto& front = model_->openSession()) return front->key;
    return std::nullopt;
}

bool AppModelTabsHost::isInTabSelection(const SessionKey& key) const { return model_->tabs().isInTabSelection(key); }

std::optional<std::string> AppModelTabsHost::closeRefusal(const SessionSummary& session) const {
    return model_->closeRefusal(session);
}

std::optional<std::string> AppModelTabsHost::stopHelp(const SessionSummary& session) const {
    return model_->stopButtonHelp(session);
}

std::string AppModelTabsHost::tabHelp(const SessionSummary& session) const {
    // Passes this host's own now(), so the help text is worked out from the same clock the strip
    // reads.
    return model_->tabs().tabHelp(session, now());
}

Date AppModelTabsHost::now() const { return model_->clock->now(); }

AwaitableClock& AppModelTabsHost::timers() const { return *model_->timers; }

// Null when the window has no runner; the model keeps ownership.
SessionRunner* AppModelTabsHost::runner() const { return model_->runner.get(); }

void AppModelTabsHost::clickTab(const SessionSummary& session, TabClick click) { model_->tabs().clickTab(session, click); }

void AppModelTabsHost::saveWindowState() { model_->saveWindowState(); }

}  // namespace kestrow
