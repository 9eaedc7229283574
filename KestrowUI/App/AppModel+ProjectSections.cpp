/*
 * Derives what the project list shows from stored projects, their member rows, the browser's
 * filter and the visible machines. Sections are built anew on each call, while the sets of
 * expanded projects and open "earlier" folds are kept in the model by project id.
 */
#include "KestrowUI/App/AppModel.h"

#include "KestrowUI/Machines/MachinesModel.h"

namespace kestrow {

bool AppModel::showsProjects() const { return !userProjects->all().empty(); }

// Sessions without a machine always pass; those with one are hidden if there is no machines model.
// The function captures `this`, so it must not outlive the model.
ProjectSection::Shows AppModel::shownMachines() const {
    return [this](const std::optional<MachineID>& machine) { return !machine || (machines && machines->shows(machine)); };
}

ProjectSection AppModel::section(const UserProject& project) const {
    return ProjectSection::make(project, projectMembers.rows(), browser.filter(), shownMachines());
}

std::vector<ProjectSection> AppModel::projectSections() const {
    return ProjectSection::makeAll(userProjects->active(), projectMembers.rows(), browser.filter(), shownMachines());
}

std::vector<ProjectSection> AppModel::archivedProjectSections() const {
    return ProjectSection::makeAll(userProjects->archived(), projectMembers.rows(), browser.filter(), shownMachines());
}

std::optional<ProjectSection> AppModel::projectSection(const UserProjectID& id) const {
    const auto project = userProjects->project(id);
    if (!project) return std::nullopt;
    return section(*project);
}

// Splits a section at the fold, keeping the order on each side. Of five sessions with two in the
// earlier tier, three are current and two earlier; if all five are earlier, all are returned as
// current and nothing folds.
ProjectSessions AppModel::sessions(const ProjectSection& of) const {
    ProjectSessions split;
    if (!of.project.foldsOlderSessions) {
        split.current = of.sessions;
        return split;
    }
    for (const auto& session : of.sessions) {
        (tier(session) == ListTier::earlier ? split.earlier : split.current).push_back(session);
    }
    // A block folds only with something on either side of the fold.
    if (split.current.empty() || split.earlier.empty()) return ProjectSessions{of.sessions, {}};
    return split;
}

bool AppModel::isExpanded(const UserProjectID& project) const { return expandedProjects.get().contains(project); }

void AppModel::toggleExpansion(const UserProjectID& project) {
    expandedProjects.modify([&](auto& projects) {
        // erase returns 0 when the project was not in the set, and only then is it inserted.
        if (!projects.erase(project)) projects.insert(project);
    });
}

bool AppModel::isEarlierOpen(const UserProjectID& project) const { return openProjectEarlier.get().contains(project); }

void AppModel::setEarlierOpen(bool open, const UserProjectID& project) {
    auto projects = openProjectEarlier.get();
    if (open) {
        projects.insert(project);
    } else {
        projects.erase(project);
    }
    openProjectEarlier.set(std::move(projects));
}

// Replaces the whole set. Opening covers only active projects that have a fold under the present
// filter; closing empties it, archived projects included.
void AppModel::setEveryProjectEarlierOpen(bool open) {
    std::set<UserProjectID> projects;
    if (open) {
        for (const auto& shown : projectSections()) {
            if (!sessions(shown).earlier.empty()) projects.insert(shown.project.id);
        }
    }
    openProjectEarlier.set(std::move(projects));
}

std::vector<std::string> AppModel::projectNames(const SessionSummary& session) const {
    std::vector<std::string> names;
    for (const auto& id : session.userProjects) {
        // Ids with no loaded project are skipped, as are archived projects.
        if (auto project = userProjects->project(id); project && !project->isArchived()) names.push_back(project->name);
    }
    return names;
}

}  // namespace kestrow
