/*
 * Builds the menu by taking the offered projects from listed, marking each one with membership,
 * and giving each an action that calls back through the hooks. Nothing here writes a membership or
 * a project itself. The actions run after item has returned, so they hold their own copy of the
 * sessions and a shared pointer to the hooks.
 */
#include "KestrowUI/Projects/ProjectsMenu.h"

#include <algorithm>
#include <memory>

namespace kestrow::ProjectsMenu {

namespace {

bool isMember(const SessionSummary& session, const UserProjectID& project) {
    const auto& ids = session.userProjects;
    return std::find(ids.begin(), ids.end(), project) != ids.end();
}

}  // namespace

Mark membership(const std::vector<SessionSummary>& sessions, const UserProjectID& project) {
    const auto members = std::count_if(sessions.begin(), sessions.end(),
                                       [&](const SessionSummary& session) { return isMember(session, project); });
    // Leaving here on zero also covers an empty selection, which would otherwise compare 0 with 0
    // below and read as all. With three sessions, two members give some and three give all.
    if (members == 0) return Mark::none;
    return members == static_cast<long>(sessions.size()) ? Mark::all : Mark::some;
}

std::vector<UserProject> listed(const std::vector<UserProject>& projects, const std::vector<SessionSummary>& sessions) {
    std::vector<UserProject> offered;
    for (const auto& project : projects) {
        if (!project.isArchived()) offered.push_back(project);
    }
    for (const auto& project : projects) {
        // An empty selection has the mark none for each project, so no archived one is offered
        // then.
        if (project.isArchived() && membership(sessions, project.id) != Mark::none) offered.push_back(project);
    }
    return offered;
}

MenuItem item(const std::vector<UserProject>& projects, const std::vector<SessionSummary>& sessions, Hooks hooks) {
    MenuItem menu;
    menu.title = "Projects";
    const auto shared = std::make_shared<Hooks>(std::move(hooks));
    const auto offered = listed(projects, sessions);
    for (const auto& project : offered) {
        const auto mark = membership(sessions, project.id);
        MenuItem entry;
        entry.title = project.name + (project.isArchived() ? " (Archived)" : "");
        entry.mixed = mark == Mark::some;
        // A partly joined project is mixed and neither checkable nor checked: two of three
        // sessions give mixed, three of three give checked.
        entry.checkable = !entry.mixed;
        entry.checked = mark == Mark::all;
        entry.action = [shared, sessions, id = project.id] {
            // The mark as it is when chosen: all of them leave, otherwise all of them join.
            if (shared->setMembership) shared->setMembership(membership(sessions, id) != Mark::all, sessions, id);
        };
        menu.submenu.push_back(std::move(entry));
    }
    if (!offered.empty()) menu.submenu.push_back(MenuItem::makeSeparator());
    menu.submenu.push_back(MenuItem::button(
        "New Project\u2026", [shared, sessions] { shared->showNewProject(sessions); }, bool(shared->showNewProject)));
    return menu;
}

}  // namespace kestrow::ProjectsMenu
