#pragma once

#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/ProviderInstance.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/NewSession/NewSessionPlace.h"

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class AwaitableClock;
class MachinesModel;
class SessionRunner;
class UserProjects;
struct SessionSummary;

// What the New Session sheet and the sheet that locates a moved remote folder need of the window
// they open over; the window's model implements it. Main thread only.
class NewSessionHost {
public:
    virtual ~NewSessionHost() = default;

    // The window's machines (none in a window without them), the clock of the sheets' deadlines,
    // the runner (none without one) and the user projects.
    virtual std::shared_ptr<MachinesModel> newSessionMachines() const = 0;
    virtual std::shared_ptr<AwaitableClock> newSessionTimers() const = 0;
    virtual const SessionRunner* newSessionRunner() const = 0;
    virtual UserProjects& userProjectList() const = 0;
    virtual std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const = 0;
    virtual std::optional<ProjectRef> knownProject(const std::filesystem::path& folder,
                                                   const std::optional<MachineID>& machine) const = 0;

    // Whether the sheet shows, where it opens, and the user project it was opened from.
    virtual Observable<bool>& newSessionShown() = 0;
    virtual NewSessionPlace newSessionOpensAt() const = 0;
    virtual std::optional<UserProjectID> newSessionOpenedFromProject() const = 0;
    // The folder lists the sheet offers on a computer (none for this one).
    virtual QCoro::Task<NewSessionProjectLists> newSessionProjects(std::optional<MachineID> machine) = 0;
    virtual void startSession(std::filesystem::path folder, ProviderInstance instance, std::vector<UserProjectID> projects,
                              std::vector<UserProjectID> keptOut, std::optional<UserProjectID> lastFolderOf) = 0;

    // The end of locating a moved session's folder, and the folder found (none clears it).
    virtual void endLocatingFolder() = 0;
    virtual void relocate(const SessionSummary& summary, std::optional<std::filesystem::path> folder) = 0;
};

}  // namespace kestrow
