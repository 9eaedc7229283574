#pragma once

#include "KestrowUI/Window/SessionSheetsHost.h"

namespace kestrow {

class AppModel;

// The sheets' and questions' view of one window: the hosts of the sheets that have their own, and
// the window's area models each question follows and answers into (its edits, stops, machines,
// resumes, welcome). Lives as long as the window's model that holds it. Main thread only.
class AppModelSessionSheetsHost final : public SessionSheetsHost {
public:
    explicit AppModelSessionSheetsHost(AppModel& model) : model_(model) {}

    std::shared_ptr<NewSessionHost> newSessionHost() override;
    std::shared_ptr<ProjectsHost> projectsHost() override;
    std::shared_ptr<ShellsHost> shellsHost() override;
    std::shared_ptr<WelcomeHost> welcomeHost() override;
    const std::shared_ptr<SessionRunner>& sessionRunner() const override;

    Observable<bool>& welcomeSheetShown() override;
    SessionEdits& sessionEdits() const override;
    SessionStops& sessionStops() const override;
    SessionMachines& sessionMachines() const override;
    SessionResumes& sessionResumes() const override;
    void openOutside(const std::string& url) override;

private:
    AppModel& model_;
};

}  // namespace kestrow
