/*
 * Builds the context menus of sessions and session groups as lists of MenuItem whose actions call
 * back into the SessionListHost. menu() lets targets() decide what the click acts on and then
 * takes the single-session or the bulk list, while groupMenu() sorts the group's own sessions. The
 * actions hold the host by reference, so it must outlive the items. Sessions, groups and projects
 * are copied into them, so an action works on the state seen when the menu was built, as do the
 * titles and the enabled flags.
 */
#include "KestrowUI/Sessions/SessionActions.h"

#include "KestrowUI/Sessions/SessionRestarting.h"
#include "KestrowUI/Sessions/SessionStopping.h"

#include "KestrowModel/PathKey.h"
#include "KestrowUI/Projects/ProjectFolderCandidate.h"
#include "KestrowUI/Projects/ProjectsMenu.h"
#include "KestrowUI/Sessions/GroupArchive.h"

#include <algorithm>

namespace kestrow::SessionActions {

namespace {

// A disabled item without an action, used to explain something under the line above it.
MenuItem inactiveLine(std::string text) {
    MenuItem item;
    item.title = std::move(text);
    item.enabled = false;
    return item;
}

MenuItem withHelp(MenuItem item, std::string help) {
    item.help = std::move(help);
    return item;
}

// Decides whether the item appears at all. Reasons that only block it for now come from
// newSessionBlockedReason() in addNewSession(), which still shows the item, disabled.
bool offersNewSession(SessionListHost& host, const ProjectRef& project) {
    return !project.isMissing && host.hasRunner() && host.showsMachine(project.machine);
}

// When the host gives a reason, the button is disabled and the reason follows as an inactive line,
// so one call adds one or two items. Callers check offersNewSession() first.
void addNewSession(std::vector<MenuItem>& items, SessionListHost& host, const ProjectRef& project, std::string title) {
    auto reason = host.newSessionBlockedReason(project);
    items.push_back(MenuItem::button(std::move(title), [&host, project] { host.showNewSession(project); }, !reason));
    if (reason) items.push_back(inactiveLine(*reason));
}

bool belongsTo(const SessionSummary& session, const UserProjectID& project) {
    const auto& ids = session.userProjects;
    return std::find(ids.begin(), ids.end(), project) != ids.end();
}

// The menu for one session. The order is opening, naming and filing, the process, then folder and
// identifiers, with separators between these parts.
std::vector<MenuItem> single(SessionListHost& host, const SessionSummary& session, bool offersGrid,
                             const std::optional<UserProject>& inProject) {
    std::vector<MenuItem> items;
    // Without a runner no session counts as running, so isRunning() is not asked and the menu
    // takes the branches for a stopped one.
    const bool running = host.hasRunner() && host.isRunning(session);
    items.push_back(withHelp(MenuItem::button("Open in New Window", [&host, session] { host.openInNewWindow(session); }),
                             "Opens this session in a window of its own. It never stops the process."));
    if (offersGrid) {
        items.push_back(withHelp(MenuItem::button("Open in Grid", [&host, session] { host.openInGrid({session}); }, host.canOpenInGrid()),
                                 "Opens this session in a window of its own, filling the display."));
    }
    if (session.project && offersNewSession(host, *session.project)) {
        addNewSession(items, host, *session.project, "New Session in This Folder\u2026");
    }
    items.push_back(MenuItem::makeSeparator());
    items.push_back(MenuItem::button("Rename\u2026", [&host, session] { host.beginRename(session); }));
    // Offered only while a name given by the user is in force, since otherwise there is none to
    // take back.
    if (session.displayNameSource == SessionSummary::DisplayNameSource::userName) {
        items.push_back(MenuItem::button("Use the Automatic Name", [&host, session] { host.rename(session, std::nullopt); }));
    }
    // The title and the action read the same copied isPinned, so the action does what the title
    // said even if the pin changes while the menu is open.
    items.push_back(MenuItem::button(session.isPinned ? "Unpin" : "Pin",
                           [&host, session] { host.setPinned(!session.isPinned, {session}); }));
    // A running session keeps its Archive item but disabled; Unarchive has no such condition.
    if (session.isArchived) {
        items.push_back(MenuItem::button("Unarchive", [&host, session] { host.unarchive({session}, std::nullopt); }));
    } else {
        items.push_back(MenuItem::button("Archive", [&host, session] { host.archive({session}, std::nullopt); }, !running));
    }
    // Only a menu opened within a project's block passes inProject, and the session must list that
    // project itself. The action keeps just the id, because inProject is a reference that ends
    // with this call.
    if (inProject && belongsTo(session, inProject->id)) {
        items.push_back(MenuItem::button("Remove from " + inProject->name, [&host, session, id = inProject->id] {
            host.setMembership(false, {session}, id);
        }));
    }
    items.push_back(projectsMenu(host, {session}));
    if (auto theme = host.themeMenu(session)) items.push_back(std::move(*theme));
    items.push_back(MenuItem::makeSeparator());
    if (running) {
        // The host may return null here. The && in the enabled flag then disables the item, which
        // keeps its action from being run on a null pointer; sessionStopping() below is handled
        // the same way.
        auto* restarts = host.sessionRestarting();
        MenuItem restart = MenuItem::button("Restart Process", [restarts, session] { restarts->restart(session); },
                                            restarts && restarts->canRestart(session));
        // The refusal becomes the help text only if the item really is disabled. The full stop is
        // added here, so the host's text should come without one.
        if (auto refusal = restarts ? restarts->restartRefusal(session) : std::nullopt; refusal && !restart.enabled) {
            restart.help = *refusal + ".";
        }
        items.push_back(std::move(restart));
        auto* stops = host.sessionStopping();
        items.push_back(MenuItem::button("Stop Process\u2026", [stops, session] { stops->askToStop(session); },
                                         stops && stops->canStop(session)));
    } else {
        const std::optional<std::string> blocked = host.hasRunner() ? host.resumeBlockedReason(session) : std::nullopt;
        MenuItem resume = MenuItem::button("Resume", [&host, session] { host.resume(session); }, !blocked);
        if (blocked) resume.help = *blocked + ".";
        items.push_back(std::move(resume));
    }
    items.push_back(MenuItem::makeSeparator());
    if (session.workingDirectory) {
        const auto folder = *session.workingDirectory;
        // For a session that has a machine set, the path is offered as text to copy instead of
        // being opened in Files.
        if (session.machine()) {
            items.push_back(MenuItem::button("Copy Folder Path", [&host, folder] { host.copyText(pathKey(folder)); }));
        } else {
            items.push_back(MenuItem::button("Show Folder in Files", [&host, folder] { host.showInFiles(folder); }));
        }
    }
    // Either sign is enough: the project marked as missing, or the session's own availability,
    // which also covers a session without a project.
    if ((session.project && session.project->isMissing) || session.availability == SessionAvailability::folderMissing) {
        items.push_back(MenuItem::button("Locate Folder\u2026", [&host, session] { host.locateFolder(session); }));
    }
    const auto identifier = session.key.identifier();
    items.push_back(MenuItem::button("Copy Session ID", [&host, identifier] { host.copyText(identifier); }));
    if (running) {
        // The host may have no command for a running session, in which case the item is left out
        // rather than disabled.
        if (auto command = host.attachCommand(session)) {
            items.push_back(withHelp(MenuItem::button("Copy Attach Command", [&host, command = *command] { host.copyText(command); }),
                                     "Copies a command that shows this session in any terminal. Moorwick keeps showing it too."));
        }
    }
    return items;
}

// The menu for several sessions. Each action gets only the targets it applies to, and its title
// counts those. With five targets of which one is archived and two are running, Archive is titled
// for the remaining two.
std::vector<MenuItem> bulk(SessionListHost& host, const std::vector<SessionSummary>& targets) {
    std::vector<SessionSummary> unpinned, archivable, archived;
    for (const auto& target : targets) {
        if (!target.isPinned) unpinned.push_back(target);
        if (target.isArchived) {
            archived.push_back(target);
        } else if (!(host.hasRunner() && host.isRunning(target))) {
            archivable.push_back(target);
        }
    }
    std::vector<MenuItem> items;
    // Pin wins as long as one target is unpinned, and acts on the unpinned ones alone. Unpin
    // appears only when every target is pinned, so it can take the whole list.
    if (!unpinned.empty()) {
        items.push_back(MenuItem::button(bulkTitle("Pin", unpinned.size()), [&host, unpinned] { host.setPinned(true, unpinned); }));
    } else {
        items.push_back(MenuItem::button(bulkTitle("Unpin", targets.size()), [&host, targets] { host.setPinned(false, targets); }));
    }
    items.push_back(projectsMenu(host, targets));
    items.push_back(MenuItem::makeSeparator());
    if (!archivable.empty()) {
        items.push_back(MenuItem::button(bulkTitle("Archive", archivable.size()),
                               [&host, archivable] { host.archive(archivable, std::nullopt); }));
        // Each target is archived, archivable or running, so what the two lists leave over is
        // running: 5 - 2 - 1 = 2. The subtraction cannot go below zero, as no target is in both
        // lists.
        const auto running = targets.size() - archivable.size() - archived.size();
        if (running > 0) items.push_back(inactiveLine(runningNote(running)));
    }
    if (!archived.empty()) {
        items.push_back(MenuItem::button(bulkTitle("Unarchive", archived.size()),
                               [&host, archived] { host.unarchive(archived, std::nullopt); }));
    }
    return items;
}

}  // namespace

std::string runningNote(std::size_t running) {
    if (running == 1) return "1 running session stays on the list";
    return std::to_string(running) + " running sessions stay on the list";
}

// A click inside a selection of two or more acts on the selection; a click on a row outside it
// acts on that row alone. The second size check covers keys for which the host returns no session:
// three selected keys but one session found gives the clicked session only.
std::vector<SessionSummary> targets(SessionListHost& host, const SessionSummary& session, bool honoursSelection) {
    if (honoursSelection) {
        const auto selection = host.listSelection();
        if (selection.size() >= 2 && selection.contains(session.key)) {
            auto selected = host.selectedSessions();
            if (selected.size() >= 2) return selected;
        }
    }
    return {session};
}

// The size of the result picks the menu, so offersGrid and inProject have no effect once several
// sessions are acted on.
std::vector<MenuItem> menu(SessionListHost& host, const SessionSummary& session, bool honoursSelection,
                           bool offersGrid, const std::optional<UserProject>& inProject) {
    const auto acting = targets(host, session, honoursSelection);
    return acting.size() >= 2 ? bulk(host, acting) : single(host, session, offersGrid, inProject);
}

MenuItem projectsMenu(SessionListHost& host, const std::vector<SessionSummary>& sessions) {
    ProjectsMenu::Hooks hooks;
    hooks.setMembership = [&host](bool member, const std::vector<SessionSummary>& chosen, const UserProjectID& project) {
        host.setMembership(member, chosen, project);
    };
    // The hook stays unset when the host cannot show the new-project sheet.
    if (host.canShowNewProject()) {
        hooks.showNewProject = [&host](const std::vector<SessionSummary>& chosen) { host.showNewProject(chosen); };
    }
    return ProjectsMenu::item(host.userProjects(), sessions, std::move(hooks));
}

namespace {

// The active projects that have no rule for the group's folder yet, each adding it.
std::optional<MenuItem> addFolderToProject(SessionListHost& host, const ProjectGroup& group) {
    // Not every group yields a folder to add; without one there is no submenu.
    const auto folder = ProjectFolderCandidate::fromGroup(group);
    if (!folder) return std::nullopt;
    MenuItem menu;
    menu.title = "Add Folder to Project";
    for (const auto& project : host.userProjects()) {
        if (project.isArchived()) continue;
        // Folders are compared by the raw value of their keys, so a project that already has a
        // rule for this folder is left out instead of being offered a duplicate.
        const bool hasRule = std::any_of(project.folders.begin(), project.folders.end(), [&](const ProjectFolderRule& rule) {
            return rule.folder.rawValue() == folder->key.rawValue();
        });
        if (hasRule) continue;
        menu.submenu.push_back(MenuItem::button(project.name, [&host, group, project] { host.showAddFolder(group, project); }));
    }
    // With every project archived or already holding the folder, the whole item is dropped rather
    // than shown with an empty submenu.
    if (menu.submenu.empty()) return std::nullopt;
    return menu;
}

}  // namespace

std::vector<MenuItem> groupMenu(SessionListHost& host, const ProjectGroup& group) {
    std::vector<MenuItem> items;
    const auto name = group.displayName();
    if (group.project && offersNewSession(host, *group.project)) {
        addNewSession(items, host, *group.project, "New Session in " + name + "\u2026");
    }
    if (group.project && !group.project->isMissing && host.canShowNewProject()) {
        items.push_back(MenuItem::button("Make Project\u2026", [&host, group] { host.showMakeProject(group); }));
        if (auto adding = addFolderToProject(host, group)) items.push_back(std::move(*adding));
    }
    // Added only after something, so that the menu does not begin with a separator.
    if (!items.empty()) items.push_back(MenuItem::makeSeparator());
    if (group.project) {
        if (auto theme = host.themeMenu(group.id, name)) {
            items.push_back(std::move(*theme));
            items.push_back(MenuItem::makeSeparator());
        }
    }
    // Sorted as in bulk(), except that running sessions are counted directly. The running note
    // appears only beneath an Archive item, because it explains why that item's count is smaller
    // than the group.
    std::vector<SessionSummary> archivable, archived;
    std::size_t running = 0;
    for (const auto& session : group.sessions) {
        if (session.isArchived) {
            archived.push_back(session);
        } else if (host.hasRunner() && host.isRunning(session)) {
            ++running;
        } else {
            archivable.push_back(session);
        }
    }
    if (!archivable.empty()) {
        // The group's name goes along with the sessions here and in Unarchive below, whereas the
        // session menus pass std::nullopt.
        items.push_back(MenuItem::button(bulkTitle("Archive", archivable.size()),
                               [&host, archivable, name] { host.archive(archivable, name); }));
        if (running > 0) items.push_back(inactiveLine(runningNote(running)));
    }
    if (!archived.empty()) {
        items.push_back(MenuItem::button(bulkTitle("Unarchive", archived.size()),
                               [&host, archived, name] { host.unarchive(archived, name); }));
    }
    return items;
}

}  // namespace kestrow::SessionActions
