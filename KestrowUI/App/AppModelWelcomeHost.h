#pragma once

#include "KestrowUI/Settings/WelcomeHost.h"

#include <memory>

namespace kestrow {

class AppModel;

// The welcome's view of one window: the window's model answers and acts. Main thread only.
class AppModelWelcomeHost final : public WelcomeHost {
public:
    explicit AppModelWelcomeHost(std::shared_ptr<AppModel> model);

    bool isWelcomeDue() const override;
    WelcomePresentation welcomePresentation() const override;
    bool sessionsOutliveTheApp() const override;
    std::optional<SessionSummary> continueTarget() const override;
    bool isSidebarVisible() const override;
    std::optional<std::string> phoneConsoleName() const override;
    bool knowsMachines() const override;
    void resume(const SessionSummary& session) override;
    void showNewSession() override;
    void openLink(const QUrl& link) override;

private:
    const std::shared_ptr<AppModel> model_;
};

}  // namespace kestrow
