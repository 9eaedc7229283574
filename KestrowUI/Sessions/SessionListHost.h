#pragma once

#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UserProject.h"
#include "KestrowUI/Base/MenuItems.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/Projects/ProjectSection.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Sessions/SessionRowFacts.h"
#include "KestrowUI/Sessions/UnsettledMachineList.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrow {

class OpenSessions;
class SessionRestarting;
class SessionStopping;
class SessionTabs;

// What the sidebar's views read of their window and ask it to do: its rows' facts (the live facts
// of the session runner, the machines' badges), the list selection, and the session operations.
// The window's model answers; a window without a runner keeps the defaults (nothing runs). Main
// thread only.
class SessionListHost : public SessionRowFacts {
public:
    ~SessionListHost() override = default;

    // Whether rows and actions of the machine show (always for this computer).
    virtual bool showsMachine(const std::optional<MachineID>& machine) const { return !machine; }
    // The name a session's folder goes by, as the list's header for it shows it.
    virtual std::string folderName(const ProjectRef& project) const { return project.displayName(); }

    // Why a session cannot do something now; none when it can.
    virtual std::optional<std::string> resumeBlockedReason(const SessionSummary&) const { return std::nullopt; }
    virtual std::optional<std::string> newSessionBlockedReason(const ProjectRef&) const { return std::nullopt; }
    virtual std::optional<std::string> attachCommand(const SessionSummary&) const { return std::nullopt; }

    // The selection of the folder list, and the selected sessions in the order they are drawn.
    virtual std::set<SessionKey> listSelection() const = 0;
    virtual void setListSelection(std::set<SessionKey> keys) = 0;
    virtual std::vector<SessionSummary> selectedSessions() const = 0;

    // Operations.
    virtual void revealByClick(const SessionSummary&) {}
    virtual void openAndResume(const SessionSummary&) {}
    virtual void beginRename(const SessionSummary&) {}
    virtual void rename(const SessionSummary&, const std::optional<std::string>&) {}
    virtual void setPinned(bool, const std::vector<SessionSummary>&) {}
    virtual void archive(const std::vector<SessionSummary>&, const std::optional<std::string>& groupName) = 0;
    virtual void unarchive(const std::vector<SessionSummary>&, const std::optional<std::string>& groupName) = 0;
    virtual void resume(const SessionSummary&) {}
    virtual void openInNewWindow(const SessionSummary&) {}
    virtual void showNewSession(const ProjectRef&) {}
    virtual void locateFolder(const SessionSummary&) {}
    virtual void copyText(const std::string&) {}
    virtual void showInFiles(const std::filesystem::path&) {}

    // Why the list of a machine whose copy of transcripts has not settled is still empty; none
    // once it has settled.
    virtual std::optional<UnsettledMachineList> unsettledMachineList(const MachineID&) const { return std::nullopt; }
    // Whether the first reading of every transcript has finished.
    virtual bool hasIndexSettled() const { return true; }

    // The notes under the list's header: that indexing is held back, that sessions end with the
    // program.
    virtual std::vector<std::string> headerNotes() const { return {}; }
    // The computers whose sessions are being copied to this computer now: each one's sentence and
    // its badge, where it has one.
    virtual std::vector<std::pair<std::string, std::optional<MachineBadge>>> machineCopies() const { return {}; }
    // Whether the notes say that indexing is held back, with Try Again for another pass at once.
    virtual bool offersIndexRetry() const { return false; }
    virtual void retryIndexing() {}

    // The folds of the folder list, which the window keeps (and saves the groups' with itself):
    // the whole Recent Folders list, and each group's section.
    virtual bool isSessionListExpanded() const { return true; }
    virtual void setSessionListExpanded(bool) {}
    virtual bool isCollapsed(const ProjectGroup&) const { return false; }
    virtual void setExpanded(bool, const ProjectGroup&) {}

    // The list's tiers: sessions not used lately sit under their group's Earlier fold.
    virtual bool isEarlier(const SessionSummary&) const { return false; }
    virtual bool isEarlierOpen(const ProjectKey&) const { return false; }
    virtual void setEarlierOpen(bool, const ProjectKey&) {}
    // Every group's Earlier fold at once (an Alt-click).
    virtual void setEveryEarlierOpen(bool) {}
    // The Earlier Folders fold at the end of the list: the folders none of whose sessions was
    // used lately.
    virtual bool isEarlierFoldersOpen() const { return false; }
    virtual void setEarlierFoldersOpen(bool) {}

    // The "Theme" submenu of a session or of a folder; none without a theme model.
    virtual std::optional<MenuItem> themeMenu(const SessionSummary&) { return std::nullopt; }
    virtual std::optional<MenuItem> themeMenu(const ProjectKey&, const std::string&) { return std::nullopt; }

    // The open sessions, shared by every window; none in a window that shows no open list.
    virtual OpenSessions* openSessions() const { return nullptr; }
    virtual WindowID windowID() const { return WindowID::primary(); }
    // A click on an open row: open it in front, or change the tab selection with it.
    enum class TabClick { open, toggle, extend };
    virtual void clickTab(const SessionSummary&, TabClick) {}
    virtual std::set<SessionKey> tabSelection() const { return {}; }
    // The window's tabs, which the open rows read and close and move directly; none in a window
    // that shows no open list.
    virtual SessionTabs* sessionTabs() const { return nullptr; }
    // What the close-or-stop button of an open row says, as its tab's does: why it cannot stop the
    // session now (its computer is out of reach), and its stop help; none for this computer's own.
    virtual std::optional<std::string> closeRefusal(const SessionSummary&) const { return std::nullopt; }
    virtual std::optional<std::string> stopHelp(const SessionSummary&) const { return std::nullopt; }
    // The window's stops and restarts, which the menus ask directly; without them nothing can be
    // stopped or restarted from the list.
    virtual SessionStopping* sessionStopping() const { return nullptr; }
    virtual SessionRestarting* sessionRestarting() const { return nullptr; }
    virtual bool isOwnStateUnknown(const SessionSummary&) const { return false; }
    // How far an idle open row has faded: 0 (not at all) to 3.
    virtual int idleFade(const SessionSummary&, Date) const { return 0; }
    virtual std::string openRowHelp(const SessionSummary& session, Date) const { return rowHelp(session); }
    // The theme a session's terminal is drawn in; its accent marks the row in front.
    virtual TerminalTheme theme(const SessionSummary&) const { return TerminalTheme::kestrowLight(); }
    // The sessions a menu on an open row acts on: the tab selection when the row is in it.
    virtual std::vector<SessionSummary> gridTargets(const SessionSummary& session) const { return {session}; }
    virtual bool holdsShells(const SessionSummary&) const { return false; }
    virtual bool canOpenShell(const SessionSummary&) const { return false; }
    virtual bool canOpenInGrid() const { return false; }
    virtual void openInGrid(const std::vector<SessionSummary>&) {}
    virtual void newShell(const SessionSummary&) {}

    // The user's projects, archived ones included, in the store's order.
    virtual std::vector<UserProject> userProjects() const { return {}; }
    // One block per active project, in their order, with the sessions the window lists of each.
    virtual std::vector<ProjectSection> projectSections() const { return {}; }
    // One block per archived project, in their order.
    virtual std::vector<ProjectSection> archivedProjectSections() const { return {}; }
    // Adds (true) or takes out (false) the sessions of a project, as one undoable change.
    virtual void setMembership(bool, const std::vector<SessionSummary>&, const UserProjectID&) {}
    // Opens the new-project sheet with the sessions, where the window has one.
    virtual bool canShowNewProject() const { return false; }
    virtual void showNewProject(const std::vector<SessionSummary>&) {}
    // The user projects' sheets and questions (the window shows them while its model holds them).
    virtual void showNewSessionInProject(const UserProject&) {}
    virtual void showRenameProject(const UserProject&) {}
    // Asks for a folder on this computer, then offers to add it to the project.
    virtual void chooseFolderForProject(const UserProject&) {}
    // Unarchives the project, first asking whether the sessions started meanwhile join it.
    virtual void requestUnarchive(const UserProjectID&) {}
    // Asks whether to delete the project; nothing goes before the answer.
    virtual void askToDeleteProject(const UserProject&) {}
    // The sessions a dropped session carries: the list's whole selection when the dragged one
    // is among several selected, else that one session if the window knows it; none otherwise
    // (a key from another program names nothing here).
    virtual std::vector<SessionSummary> sessionsForDrop(const SessionKey&) const { return {}; }
    virtual void archiveProject(const UserProjectID&) {}
    // The project no longer takes in sessions started in the folder.
    virtual void removeFolder(const ProjectKey&, const UserProjectID&) {}
    virtual void setFoldsOlderSessions(bool, const UserProjectID&) {}
    // The "Theme" submenu of a user project; none without a theme model.
    virtual std::optional<MenuItem> themeMenu(const UserProject&) { return std::nullopt; }
    // The title of the folder list: "Recent Folders" while it folds what was not used lately.
    virtual std::string projectListTitle() const { return "Recent Folders"; }
    virtual void showMakeProject(const ProjectGroup&) {}
    virtual void showAddFolder(const ProjectGroup&, const UserProject&) {}
    // The folds of the projects section: the whole section (expanded at first) and each block
    // (folded at first). They last as long as the window.
    virtual bool isProjectsExpanded() const { return true; }
    virtual void setProjectsExpanded(bool) {}
    virtual bool isProjectExpanded(const UserProjectID&) const { return false; }
    virtual void toggleProjectExpansion(const UserProjectID&) {}
    // The fold of the archived projects (closed at first).
    virtual bool isArchivedProjectsOpen() const { return false; }
    virtual void setArchivedProjectsOpen(bool) {}
    // A block's sessions either side of its Earlier fold, and that fold (closed at first); an
    // Alt-click opens or closes every project's at once.
    virtual ProjectSessions projectSessions(const ProjectSection& section) const { return {section.sessions, {}}; }
    virtual bool isProjectEarlierOpen(const UserProjectID&) const { return false; }
    virtual void setProjectEarlierOpen(bool, const UserProjectID&) {}
    virtual void setEveryProjectEarlierOpen(bool) {}
    // The mark a closed fold shows for the live sessions it hides.
    virtual std::optional<ShownState> liveMark(const std::vector<SessionSummary>&) const { return std::nullopt; }
    // How many favourite folders became projects while the note saying so is due, and its "Got it".
    virtual std::optional<int> favoritesBecameProjects() const { return std::nullopt; }
    virtual void dismissFavoritesNote() {}
    // The name of the folder a session belongs to, as far as it is known.
    virtual std::optional<std::string> knownFolderName(const SessionSummary& session) const {
        if (session.project) return session.project->displayName();
        if (!session.workingDirectory) return std::nullopt;
        ProjectRef folder;
        folder.path = *session.workingDirectory;
        return folder.displayName();
    }

    // Whether the one-time note about the Earlier fold stands above the list, and its "Got it".
    virtual bool showsEarlierNote() const { return false; }
    virtual void dismissEarlierNote() {}
    // The welcome's note, which takes the Earlier note's place while it shows: its count line and
    // whether the list folds something, and its "Got it".
    struct WelcomeNote {
        std::string countLine;
        bool foldsSomething = false;
    };
    virtual std::optional<WelcomeNote> welcomeListNote() const { return std::nullopt; }
    virtual void dismissWelcomeListNote() {}

    // The list has drawn the store's first list (its rows, its empty state or its folded header);
    // told once, on the turn after that drawing.
    virtual void listDrawn() {}
};

}  // namespace kestrow
