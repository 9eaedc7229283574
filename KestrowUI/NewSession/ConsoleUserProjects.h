#pragma once

#include "KestrowUI/Phone/PhoneConsoleProjects.h"

#include <memory>

namespace kestrow {

class SessionStore;
class UserProjects;

// The phone console's projects: the window's user projects, and the New Session sheet's rules
// for which projects a session joins and where a project's session starts.
class ConsoleUserProjects final : public PhoneConsoleProjects {
public:
    ConsoleUserProjects(std::shared_ptr<UserProjects> projects, std::shared_ptr<SessionStore> store);

    std::vector<UserProject> active() const override;
    std::optional<UserProject> project(const UserProjectID& id) const override;
    std::optional<ProjectKey> startFolder(const UserProject& project,
                                          const std::function<bool(const std::optional<MachineID>&)>& usable) const override;
    std::vector<UserProjectID> joining(const std::optional<UserProjectID>& from, const ProjectKey& folder,
                                       const std::optional<std::string>& repository) const override;
    std::optional<std::string> repository(const ProjectKey& folder, const std::optional<ProjectRef>& known) const override;
    QCoro::Task<> join(SessionKey session, std::vector<UserProjectID> projects, Date at) override;

private:
    std::shared_ptr<UserProjects> projects_;
    std::shared_ptr<SessionStore> store_;
};

}  // namespace kestrow
