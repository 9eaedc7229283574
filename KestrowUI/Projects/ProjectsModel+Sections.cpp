/*
 * Works out what the project list shows from the stored projects, the window's members and filter,
 * and the machines in view. The sections are computed anew on each call, while the expansion and
 * the opened earlier parts live in sets keyed by project id. sessions decides what counts as
 * earlier, and setEveryProjectEarlierOpen relies on it to open only blocks that really fold.
 */
#include "KestrowUI/Projects/ProjectsModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

bool ProjectsModel::showsProjects() const { return !userProjects->all().empty(); }

ProjectSection::Shows ProjectsModel::shownMachines() const {
    // Sessions without a machine are always shown; those with one are hidden when there is no
    // machines model. The returned function holds this, so it must not outlive the model.
    return [this](const std::optional<MachineID>& machine) { return !machine || (machines && machines->shows(machine)); };
}

ProjectSection ProjectsModel::section(const UserProject& project) const {
    return ProjectSection::make(project, window.projectMembers(), window.listFilter(), shownMachines());
}

std::vector<ProjectSection> ProjectsModel::projectSections() const {
    return ProjectSection::makeAll(userProjects->active(), window.projectMembers(), window.listFilter(), shownMachines());
}

std::vector<ProjectSection> ProjectsModel::archivedProjectSections() const {
    return ProjectSection::makeAll(userProjects->archived(), window.projectMembers(), window.listFilter(), shownMachines());
}

std::optional<ProjectSection> ProjectsModel::projectSection(const UserProjectID& id) const {
    const auto project = userProjects->project(id);
    if (!project) return std::nullopt;
    return section(*project);
}

ProjectSessions ProjectsModel::sessions(const ProjectSection& of) const {
    ProjectSessions split;
    if (!of.project.foldsOlderSessions) {
        split.current = of.sessions;
        return split;
    }
    // Of five sessions with two earlier, three stay current. If all five are earlier, the check
    // below puts them back as current, in their first order.
    for (const auto& session : of.sessions) {
        (window.tier(session) == ListTier::earlier ? split.earlier : split.current).push_back(session);
    }
    // A block folds only with something on either side of the fold.
    if (split.current.empty() || split.earlier.empty()) return ProjectSessions{of.sessions, {}};
    return split;
}

bool ProjectsModel::isExpanded(const UserProjectID& project) const { return expandedProjects.get().contains(project); }

void ProjectsModel::toggleExpansion(const UserProjectID& project) {
    expandedProjects.modify([&](auto& projects) {
        if (!projects.erase(project)) projects.insert(project);
    });
}

bool ProjectsModel::isEarlierOpen(const UserProjectID& project) const { return openProjectEarlier.get().contains(project); }

void ProjectsModel::setEarlierOpen(bool open, const UserProjectID& project) {
    auto projects = openProjectEarlier.get();
    if (open) {
        projects.insert(project);
    } else {
        projects.erase(project);
    }
    openProjectEarlier.set(std::move(projects));
}

void ProjectsModel::setEveryProjectEarlierOpen(bool open) {
    // The set starts empty and replaces the old one, so closing clears it and opening also drops
    // what was opened for archived projects.
    std::set<UserProjectID> projects;
    if (open) {
        for (const auto& shown : projectSections()) {
            if (!sessions(shown).earlier.empty()) projects.insert(shown.project.id);
        }
    }
    openProjectEarlier.set(std::move(projects));
}

std::vector<std::string> ProjectsModel::projectNames(const SessionSummary& session) const {
    std::vector<std::string> names;
    for (const auto& id : session.userProjects) {
        // An id with no loaded project is skipped like an archived one.
        if (auto project = userProjects->project(id); project && !project->isArchived()) names.push_back(project->name);
    }
    return names;
}

}  // namespace kestrow
