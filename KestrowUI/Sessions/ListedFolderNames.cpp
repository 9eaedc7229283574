/*
 * Groups the listed folders by shown name once, so that naming a folder compares it only with its
 * namesakes.
 */
#include "KestrowUI/Sessions/ListedFolderNames.h"

#include "KestrowUI/Base/DistinguishedNames.h"

namespace kestrow {

ListedFolderNames::ListedFolderNames(const std::vector<ProjectGroup>& groups) {
    for (const auto& group : groups) {
        const auto& project = group.project;
        if (project && !project->isLinkedWorktree()) pathsByName_[project->displayName()].push_back(project->path);
    }
}

std::string ListedFolderNames::nameOf(const ProjectRef& project) const {
    std::string name = project.displayName();
    if (project.isLinkedWorktree()) return name;
    const auto same = pathsByName_.find(name);
    if (same == pathsByName_.end()) return name;
    // The asked folder goes in first because front() is read as its answer. Its own listed path is
    // skipped, so a folder without namesakes leaves one entry and keeps its plain name.
    std::vector<NamedFolder> named{{name, project.path.string()}};
    for (const auto& other : same->second) {
        if (other != project.path) named.push_back({name, other.string()});
    }
    return named.size() < 2 ? name : distinguishedNames(named).front();
}

}  // namespace kestrow
