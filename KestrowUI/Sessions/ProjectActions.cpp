/*
 * Builds a project's context menu as a list of items whose actions call back into the host.
 * Labels, the tick and the choice between archiving and unarchiving are worked out from the
 * project at that moment and stay as they are until the list is built again. The actions hold the
 * host by reference, so it must outlive the list, while the project, its id and the folders are
 * captured as copies.
 */
#include "KestrowUI/Sessions/ProjectActions.h"

#include "KestrowModel/FilePathText.h"

namespace kestrow::ProjectActions {

namespace {

MenuItem inertLine(std::string text) {
    MenuItem item;
    item.title = std::move(text);
    item.enabled = false;
    return item;
}

// One "Stop Adding from" item per folder rule, in the rules' order, and a line saying what stays.
MenuItem foldersMenu(SessionListHost& host, const UserProject& project, bool acts) {
    MenuItem folders;
    folders.title = "Folders";
    for (const auto& rule : project.folders) {
        // A path that yields no name is shown whole, so the item still tells which folder it
        // drops.
        const std::string name = FilePathText::name(rule.folder.path());
        folders.submenu.push_back(MenuItem::button("Stop Adding from \u201C" + (name.empty() ? rule.folder.path() : name) + "\u201D",
                                                   [&host, folder = rule.folder, id = project.id] { host.removeFolder(folder, id); },
                                                   acts));
    }
    folders.submenu.push_back(inertLine("Sessions already in " + project.name + " stay in it."));
    return folders;
}

}  // namespace

std::vector<MenuItem> items(SessionListHost& host, const UserProject& project) {
    std::vector<MenuItem> items;
    // Only a window with project sheets can act on a project.
    const bool acts = host.canShowNewProject();
    // The separator belongs to this item and is left out with it, so the menu doesn't open with a
    // line.
    if (!project.isArchived() && host.hasRunner()) {
        items.push_back(MenuItem::button("New Session in " + project.name + "\u2026",
                                         [&host, project] { host.showNewSessionInProject(project); }, acts));
        items.push_back(MenuItem::makeSeparator());
    }
    items.push_back(MenuItem::button("Rename\u2026", [&host, project] { host.showRenameProject(project); }, acts));
    if (auto theme = host.themeMenu(project)) items.push_back(std::move(*theme));
    items.push_back(MenuItem::makeSeparator());
    if (!project.folders.empty()) items.push_back(foldersMenu(host, project, acts));
    items.push_back(MenuItem::button("Add Folder\u2026", [&host, project] { host.chooseFolderForProject(project); }, acts));
    // The value to send is the opposite of the setting when the menu was built: while folding is
    // on, the item is ticked and choosing it sends false.
    MenuItem folding = MenuItem::button(
        "Fold Older Sessions", [&host, folds = !project.foldsOlderSessions, id = project.id] { host.setFoldsOlderSessions(folds, id); },
        acts);
    folding.checkable = true;
    folding.checked = project.foldsOlderSessions;
    items.push_back(std::move(folding));
    items.push_back(MenuItem::makeSeparator());
    if (project.isArchived()) {
        items.push_back(MenuItem::button("Unarchive", [&host, id = project.id] { host.requestUnarchive(id); }, acts));
    } else {
        items.push_back(MenuItem::button("Archive", [&host, id = project.id] { host.archiveProject(id); }, acts));
    }
    items.push_back(MenuItem::button("Delete\u2026", [&host, project] { host.askToDeleteProject(project); }, acts));
    return items;
}

}  // namespace kestrow::ProjectActions
