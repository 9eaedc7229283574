#include "KestrowUI/Projects/UserProjects.h"

#include "KestrowModel/Log.h"
#include "KestrowUI/Base/InBackground.h"

#include <algorithm>
#include <exception>

namespace kestrow {

std::vector<UserProject> UserProjects::active() const {
    std::vector<UserProject> result;
    for (const auto& project : all()) {
        if (!project.isArchived()) result.push_back(project);
    }
    return result;
}

std::optional<UserProject> UserProjects::project(const UserProjectID& id) const {
    const auto& list = all();
    auto found = std::find_if(list.begin(), list.end(), [&](const UserProject& project) { return project.id == id; });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::optional<UserProject> UserProjects::project(std::string_view named) const {
    const auto& list = all();
    auto found =
        std::find_if(list.begin(), list.end(), [&](const UserProject& project) { return UserProject::sameName(project.name, named); });
    if (found == list.end()) return std::nullopt;
    return *found;
}

std::vector<UserProject> UserProjects::adding(const ProjectKey& folder,
                                              const std::optional<std::string>& commonGitDirectory) const {
    std::vector<UserProject> result;
    for (const auto& project : all()) {
        if (!project.isArchived() && project.matches(folder, commonGitDirectory)) result.push_back(project);
    }
    return result;
}

QCoro::Task<> UserProjects::reload() {
    if (!store_) co_return;
    auto read = [store = store_] { return store->userProjects(); };
    try {
        auto loaded = co_await inBackground(read);
        projects.set(std::move(loaded));
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        Log::ui.error("user projects could not be read: {}", Private{std::string(error.what())});
    }
}

}  // namespace kestrow
