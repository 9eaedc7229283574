#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/NewSession/NewSessionHost.h"
#include "KestrowUI/NewSession/NewSessionPlace.h"
#include "KestrowUI/NewSession/NewSessionWindow.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

class AwaitableClock;
class MachinesModel;
class SessionRunner;
class SessionStore;
class UserProjects;

// A window's New Session sheet and command: whether the sheet shows, the place and project it
// opens at, the ways into it (the command, a folder, a project, a user project), and the folder
// lists it offers. The host of the window's new-session sheets; the window starts the sessions.
// Main thread only; the tasks it starts hold it weakly.
class WindowNewSession : public std::enable_shared_from_this<WindowNewSession>, public NewSessionHost {
public:
    // `machines` and `runner` may be none: a window without them offers only this computer and
    // starts nothing.
    WindowNewSession(NewSessionWindow& window, std::shared_ptr<SessionStore> store, std::shared_ptr<UserProjects> userProjects,
                     std::shared_ptr<MachinesModel> machines, std::shared_ptr<AwaitableClock> timers,
                     std::shared_ptr<SessionRunner> runner);
    WindowNewSession(const WindowNewSession&) = delete;
    WindowNewSession& operator=(const WindowNewSession&) = delete;

    // The sheet's flag and the place it opens at.
    Observable<bool> newSessionVisible;
    Observable<std::optional<MachineID>> newSessionMachine;
    Observable<std::optional<std::filesystem::path>> newSessionDirectory;
    Observable<std::optional<UserProjectID>> newSessionProject;

    // Raise the sheet: in a folder (none: the suggested place), in a project's folder, or in a
    // user project's last folder.
    void showNewSession(std::optional<std::filesystem::path> folder);
    void showNewSession(const ProjectRef& project);
    // The sheet on the computer with no folder chosen: the one chosen before is gone.
    void showNewSessionWithoutFolder(const std::optional<MachineID>& machine);
    void showNewSessionInProject(const UserProject& project);
    // The New Session command: from the switcher, in the folder it is narrowed to.
    void newSessionFromMenu();
    NewSessionPlace suggestedNewSessionPlace() const;
    // Notes `folder` as the last one of a user project with several folders.
    void noteLastFolder(const ProjectKey& folder, const UserProjectID& project);
    // Why no session can start in `project` now (its machine is not connected); none when one can.
    std::optional<std::string> newSessionBlockedReason(const ProjectRef& project) const;

    // Suggested folders: the folder of the one selected row or the front session on this
    // computer, and the project folders used lately on a computer, most recent first.
    std::optional<std::filesystem::path> suggestedProjectDirectory() const;
    QCoro::Task<std::vector<ProjectRef>> recentProjects(int limit, std::optional<MachineID> machine);
    static std::vector<ProjectRef> recentProjects(std::vector<SessionSummary> sessions, int limit,
                                                  const std::optional<MachineID>& machine);

    // The sheets' host.
    std::shared_ptr<MachinesModel> newSessionMachines() const override { return machines_; }
    std::shared_ptr<AwaitableClock> newSessionTimers() const override { return timers_; }
    const SessionRunner* newSessionRunner() const override { return runner_.get(); }
    UserProjects& userProjectList() const override { return *userProjects_; }
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override;
    std::optional<ProjectRef> knownProject(const std::filesystem::path& folder,
                                           const std::optional<MachineID>& machine) const override;
    Observable<bool>& newSessionShown() override { return newSessionVisible; }
    NewSessionPlace newSessionOpensAt() const override;
    std::optional<UserProjectID> newSessionOpenedFromProject() const override { return newSessionProject.get(); }
    QCoro::Task<NewSessionProjectLists> newSessionProjects(std::optional<MachineID> machine) override;
    void startSession(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                      std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) override;
    void endLocatingFolder() override;
    void relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) override;

private:
    void present(const NewSessionPlace& place, std::optional<UserProjectID> project);

    NewSessionWindow& window_;
    const std::shared_ptr<SessionStore> store_;
    const std::shared_ptr<UserProjects> userProjects_;
    const std::shared_ptr<MachinesModel> machines_;
    const std::shared_ptr<AwaitableClock> timers_;
    const std::shared_ptr<SessionRunner> runner_;
};

}  // namespace kestrow
