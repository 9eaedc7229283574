#pragma once

#include "KestrowBase/Time.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/UserProject.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {

// The person's own projects as the phone console lists them, starts in and joins new sessions to.
// A port, so the console does not reach into the New Session code that reaches the runner, which
// reaches the console. Main thread, except `repository`.
class PhoneConsoleProjects {
public:
    virtual ~PhoneConsoleProjects() = default;

    // The projects that are not archived, in the projects' own order.
    virtual std::vector<UserProject> active() const = 0;
    virtual std::optional<UserProject> project(const UserProjectID& id) const = 0;
    // Where a new session of the project starts, among its folders that `usable` accepts.
    virtual std::optional<ProjectKey> startFolder(const UserProject& project,
                                                  const std::function<bool(const std::optional<MachineID>&)>& usable) const = 0;
    // The projects a session started in `folder` joins: the one it was started from first (unless
    // archived or gone), then those whose folder rules take the folder in.
    virtual std::vector<UserProjectID> joining(const std::optional<UserProjectID>& from, const ProjectKey& folder,
                                               const std::optional<std::string>& repository) const = 0;
    // The repository the folder belongs to: the recorded one, else, on this computer, what its
    // ".git" says. Reads files: any thread but the main one.
    virtual std::optional<std::string> repository(const ProjectKey& folder, const std::optional<ProjectRef>& known) const = 0;
    // Records the session in the projects, one millisecond apart from `at` in their order. A
    // failed write is logged and the next goes on.
    virtual QCoro::Task<> join(SessionKey session, std::vector<UserProjectID> projects, Date at) = 0;
};

}  // namespace kestrow
