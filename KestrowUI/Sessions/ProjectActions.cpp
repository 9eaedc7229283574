#include "KestrowUI/Sessions/ProjectActions.h"

namespace kestrow::ProjectActions {

std::vector<MenuItem> items(SessionListHost& host, const UserProject& project) {
    std::vector<MenuItem> items;
    // Only a window with project sheets can act on a project.
    const bool acts = host.canShowNewProject();
    if (!project.isArchived() && host.hasRunner()) {
        items.push_back(MenuItem::button("New Session in " + project.name + "\u2026",
                                         [&host, project] { host.showNewSessionInProject(project); }, acts));
        items.push_back(MenuItem::makeSeparator());
    }
    items.push_back(MenuItem::button("Rename\u2026", [&host, project] { host.showRenameProject(project); }, acts));
    items.push_back(MenuItem::makeSeparator());
    items.push_back(MenuItem::button("Add Folder\u2026", [&host, project] { host.chooseFolderForProject(project); }, acts));
    items.push_back(MenuItem::makeSeparator());
    if (project.isArchived()) {
        items.push_back(MenuItem::button("Unarchive", [&host, id = project.id] { host.requestUnarchive(id); }, acts));
    }
    items.push_back(MenuItem::button("Delete\u2026", [&host, project] { host.askToDeleteProject(project); }, acts));
    return items;
}

}  // namespace kestrow::ProjectActions
