#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/Observable.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

// The user's own projects as the window shows them, read from the store. Main thread only.
class UserProjects {
public:
    explicit UserProjects(std::shared_ptr<SessionStore> store = nullptr) : store_(std::move(store)) {}

    // Every project, archived ones included, in the store's order (by name, then id).
    Observable<std::vector<UserProject>> projects;

    const std::vector<UserProject>& all() const { return projects.get(); }
    std::vector<UserProject> active() const;
    std::optional<UserProject> project(const UserProjectID& id) const;
    // The first project, archived ones included, whose name is the same as the store counts
    // names (UserProject::sameName).
    std::optional<UserProject> project(std::string_view named) const;
    // The projects that are not archived whose folder rules take the folder in, in list order.
    std::vector<UserProject> adding(const ProjectKey& folder, const std::optional<std::string>& commonGitDirectory) const;

    // The first read from the store, at start: the same read as reload().
    QCoro::Task<> load() { return reload(); }
    // Reads every project from the store again; a failed read keeps the list and is logged.
    QCoro::Task<> reload();

private:
    std::shared_ptr<SessionStore> store_;
};

}  // namespace kestrow
