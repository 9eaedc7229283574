/*
 * Supplies the welcome with its state from the window's AppModel and sends its actions back there.
 * The phone console, the machines model and the link opener are optional: without them the answers
 * are empty or false, and a link is dropped.
 */
#include "KestrowUI/App/AppModelWelcomeHost.h"

#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Phone/PhoneConsole.h"

#include <QUrl>

namespace kestrow {

AppModelWelcomeHost::AppModelWelcomeHost(std::shared_ptr<AppModel> model) : model_(std::move(model)) {}

bool AppModelWelcomeHost::isWelcomeDue() const { return model_->welcomePane() == AppModel::WelcomePane::welcome; }

WelcomePresentation AppModelWelcomeHost::welcomePresentation() const { return model_->welcomePresentation(); }

bool AppModelWelcomeHost::sessionsOutliveTheApp() const { return model_->welcomeSessionsOutliveTheApp(); }

std::optional<SessionSummary> AppModelWelcomeHost::continueTarget() const { return model_->welcomeContinueTarget(); }

bool AppModelWelcomeHost::isSidebarVisible() const { return model_->sidebarVisible.get(); }

std::optional<std::string> AppModelWelcomeHost::phoneConsoleName() const {
    if (!model_->phone) return std::nullopt;
    // The pointer leads into the model's current status and must not outlive this call; the name
    // is returned as a copy. A status other than Running gives no name.
    const auto* running = std::get_if<PhoneConsole::Running>(&model_->phone->status.get());
    if (!running) return std::nullopt;
    return running->name;
}

bool AppModelWelcomeHost::knowsMachines() const {
    // A machines model with no badges counts the same as having none.
    return model_->machines && !model_->machines->orderedBadges().empty();
}

void AppModelWelcomeHost::resume(const SessionSummary& session) { model_->resume(session, std::nullopt); }

void AppModelWelcomeHost::showNewSession() { model_->newSession().showNewSession(std::nullopt); }

void AppModelWelcomeHost::openLink(const QUrl& link) {
    // An empty function would throw std::bad_function_call when called, hence the test.
    if (model_->openLink) model_->openLink(link);
}

}  // namespace kestrow
