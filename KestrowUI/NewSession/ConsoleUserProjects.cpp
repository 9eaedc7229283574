/*
 * Answers the phone console's questions about projects by handing them to the project list and to
 * the joining rules of a new session. Looking up and choosing projects needs only the list.
 * Recording that a session joins them needs the store as well, and is quietly left out without
 * one.
 */
#include "KestrowUI/NewSession/ConsoleUserProjects.h"

#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/Projects/UserProjects.h"

namespace kestrow {

ConsoleUserProjects::ConsoleUserProjects(std::shared_ptr<UserProjects> projects, std::shared_ptr<SessionStore> store)
    : projects_(std::move(projects)), store_(std::move(store)) {}

std::vector<UserProject> ConsoleUserProjects::active() const { return projects_->active(); }

std::optional<UserProject> ConsoleUserProjects::project(const UserProjectID& id) const { return projects_->project(id); }

std::optional<ProjectKey> ConsoleUserProjects::startFolder(
    const UserProject& project, const std::function<bool(const std::optional<MachineID>&)>& usable) const {
    return NewSessionJoining::startFolder(project, usable);
}

std::vector<UserProjectID> ConsoleUserProjects::joining(const std::optional<UserProjectID>& from, const ProjectKey& folder,
                                                        const std::optional<std::string>& repository) const {
    std::vector<UserProjectID> ids;
    // Each choice the rules offer is taken, in their order, and cut down to its project's id.
    for (const NewSessionJoining::Choice& choice : NewSessionJoining(*projects_).choices(from, folder, repository)) {
        ids.push_back(choice.project.id);
    }
    return ids;
}

std::optional<std::string> ConsoleUserProjects::repository(const ProjectKey& folder,
                                                           const std::optional<ProjectRef>& known) const {
    return NewSessionJoining::commonGitDirectory(folder, known);
}

QCoro::Task<> ConsoleUserProjects::join(SessionKey session, std::vector<UserProjectID> projects, Date at) {
    // Without a store there is nowhere to record the joining, and without projects there is
    // nothing to record. Either way the task ends at once and without an error.
    if (!store_ || projects.empty()) co_return;
    // Nothing is kept out of a project from the phone. Failures are logged there; the session
    // runs whatever the store said.
    std::vector<UserProjectID> keptOut;
    auto joined = NewSessionJoining::join(std::move(session), std::move(projects), std::move(keptOut), at, store_);
    // Awaited to its end, so a caller that awaits join() goes on only after the joining has
    // finished.
    const std::vector<std::string> failures = co_await std::move(joined);
    (void)failures;
}

}  // namespace kestrow
