/*
 * Declares the object that answers the session list's questions about one window and carries out
 * its commands, so the list can work against SessionListHost alone. Facts for drawing come out
 * through const methods, while clicks, renames, archiving and project changes go back in through
 * non-const ones. Sessions are addressed by summary or SessionKey, folder groups by ProjectKey and
 * the user's own projects by UserProjectID, so methods with similar names can act on different
 * groupings. The host shares ownership of the model but holds the undo stack by plain pointer.
 */
#pragma once

#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Sessions/GroupArchive.h"
#include "KestrowUI/Sessions/SessionListHost.h"
#include "KestrowUI/Themes/ThemeMenu.h"

#include <filesystem>
#include <functional>
#include <memory>

// The header only passes these around as pointers, so the Qt headers are left to the code that
// calls through them.
class QUndoStack;
class QWidget;

namespace kestrow {

// Incomplete types are enough here: a shared_ptr can hold one, and model() only forms a reference.
// GroupArchiver is held by value, which is why its header is included above.
class AppModel;
class ThemeModel;

// The session list's view of one window: its facts come from the window's model and the
// application's runner, its operations go to them. Archives go through the window's archiver,
// whose steps land on the sidebar's undo stack. Main thread only.
class AppModelSessionListHost final : public SessionListHost {
public:
    // The model must not be null, because model() dereferences it without a check. The undo stack
    // comes as a plain pointer, so its owner has to keep it alive for as long as this host may use
    // it.
    AppModelSessionListHost(std::shared_ptr<AppModel> model, QUndoStack* undoStack);
    ~AppModelSessionListHost() override;

    // The const covers only the host's own members: a caller with a const host still gets a model
    // it can change.
    AppModel& model() const { return *model_; }
    GroupArchiver& archiver() { return archiver_; }

    // Where a rename sheet opens, and how a folder is shown on the desktop; replaceable in tests.
    QWidget* sheetParent = nullptr;
    // This and putOnClipboard are empty until assigned. Calling an empty std::function throws
    // std::bad_function_call, so assign or test them before a call.
    std::function<void(const std::filesystem::path&)> revealInFileManager;
    std::function<void(const std::string&)> putOnClipboard;
    // The application's themes, for the Theme submenus; none leaves them out.
    std::shared_ptr<ThemeModel> themes;

    bool hasRunner() const override;
    bool isRunning(const SessionSummary& session) const override;
    std::optional<ActivityReport> activity(const SessionSummary& session) const override;
    bool hasUnreadTurn(const SessionSummary& session) const override;
    bool isStopping(const SessionSummary& session) const override;
    bool isRunningElsewhere(const SessionSummary& session) const override;
    bool isRunningStateUnknown(const SessionSummary& session) const override;
    bool isOwnStateUnknown(const SessionSummary& session) const override;
    // The time is passed in rather than read here, so rows asked about with the same `now` are
    // measured against the same moment.
    int idleFade(const SessionSummary& session, Date now) const override;
    bool showsMachine(const std::optional<MachineID>& machine) const override;
    std::optional<MachineBadge> machineBadge(const std::optional<MachineID>& machine) const override;
    std::string folderName(const ProjectRef& project) const override;
    std::string rowHelp(const SessionSummary& session) const override;
    std::string openRowHelp(const SessionSummary& session, Date now) const override;
    std::optional<std::string> resumeBlockedReason(const SessionSummary& session) const override;
    void openInNewWindow(const SessionSummary& session) override;

    std::set<SessionKey> listSelection() const override;
    void setListSelection(std::set<SessionKey> keys) override;
    std::vector<SessionSummary> selectedSessions() const override;

    void revealByClick(const SessionSummary& session) override;
    void openAndResume(const SessionSummary& session) override;
    void resume(const SessionSummary& session) override;
    void beginRename(const SessionSummary& session) override;
    // An absent name and an empty string are different inputs here; keep them apart when passing a
    // name through.
    void rename(const SessionSummary& session, const std::optional<std::string>& name) override;
    void setPinned(bool pinned, const std::vector<SessionSummary>& sessions) override;
    void archive(const std::vector<SessionSummary>& sessions, const std::optional<std::string>& groupName) override;
    void unarchive(const std::vector<SessionSummary>& sessions, const std::optional<std::string>& groupName) override;
    void showNewSession(const ProjectRef& project) override;
    std::optional<std::string> newSessionBlockedReason(const ProjectRef& project) const override;
    void locateFolder(const SessionSummary& session) override;
    void copyText(const std::string& text) override;
    std::optional<std::string> attachCommand(const SessionSummary& session) const override;
    void showInFiles(const std::filesystem::path& folder) override;

    std::vector<std::string> headerNotes() const override;
    std::vector<std::pair<std::string, std::optional<MachineBadge>>> machineCopies() const override;
    bool offersIndexRetry() const override;
    void retryIndexing() override;
    std::optional<UnsettledMachineList> unsettledMachineList(const MachineID& machine) const override;
    bool hasIndexSettled() const override;
    bool isEarlier(const SessionSummary& session) const override;
    bool isSessionListExpanded() const override;
    void setSessionListExpanded(bool expanded) override;
    // The question and its setter have opposite senses: setExpanded(false, group) is the call that
    // matches isCollapsed(group) being true. Negate the value when feeding one from the other.
    bool isCollapsed(const ProjectGroup& group) const override;
    void setExpanded(bool expanded, const ProjectGroup& group) override;
    // Keyed by folder group. The user's own projects have a separate set of calls,
    // isProjectEarlierOpen and its setters, keyed by UserProjectID, so a change to one set needs a
    // look at the other.
    bool isEarlierOpen(const ProjectKey& group) const override;
    bool isEarlierFoldersOpen() const override;
    void setEarlierFoldersOpen(bool open) override;
    void setEarlierOpen(bool open, const ProjectKey& group) override;
    void setEveryEarlierOpen(bool open) override;
    std::optional<MenuItem> themeMenu(const SessionSummary& session) override;
    // What a session's Theme submenu does on the window's model (the session list's and the
    // menu bar's).
    static ThemeMenu::Hooks sessionThemeHooks(std::weak_ptr<AppModel> model, ThemeModel* themes);
    std::optional<MenuItem> themeMenu(const ProjectKey& folder, const std::string& name) override;

    TerminalTheme theme(const SessionSummary& session) const override;
    // A pointer rather than a reference, as with sessionTabs, sessionStopping and
    // sessionRestarting below, so callers have to allow for null.
    OpenSessions* openSessions() const override;
    WindowID windowID() const override;
    void clickTab(const SessionSummary& session, TabClick click) override;
    std::set<SessionKey> tabSelection() const override;
    SessionTabs* sessionTabs() const override;
    std::optional<std::string> closeRefusal(const SessionSummary& session) const override;
    std::optional<std::string> stopHelp(const SessionSummary& session) const override;
    SessionStopping* sessionStopping() const override;
    SessionRestarting* sessionRestarting() const override;
    std::vector<SessionSummary> gridTargets(const SessionSummary& session) const override;
    bool holdsShells(const SessionSummary& session) const override;
    bool canOpenShell(const SessionSummary& session) const override;
    void newShell(const SessionSummary& session) override;
    bool canOpenInGrid() const override;
    void openInGrid(const std::vector<SessionSummary>& sessions) override;
    std::vector<UserProject> userProjects() const override;
    std::vector<ProjectSection> projectSections() const override;
    std::vector<ProjectSection> archivedProjectSections() const override;
    std::vector<std::string> projectNames(const SessionSummary& session) const override;
    void setMembership(bool member, const std::vector<SessionSummary>& sessions, const UserProjectID& project) override;
    // A fixed answer that consults neither the model nor the runner.
    bool canShowNewProject() const override { return true; }
    void showNewProject(const std::vector<SessionSummary>& sessions) override;
    void showNewSessionInProject(const UserProject& project) override;
    void showRenameProject(const UserProject& project) override;
    void chooseFolderForProject(const UserProject& project) override;
    void requestUnarchive(const UserProjectID& project) override;
    void askToDeleteProject(const UserProject& project) override;
    // Starts from a key alone, not a summary. The list result leaves room for no session or for
    // several, so callers must not assume exactly one.
    std::vector<SessionSummary> sessionsForDrop(const SessionKey& key) const override;
    void archiveProject(const UserProjectID& project) override;
    void removeFolder(const ProjectKey& folder, const UserProjectID& project) override;
    void setFoldsOlderSessions(bool folds, const UserProjectID& project) override;
    std::optional<MenuItem> themeMenu(const UserProject& project) override;
    std::string projectListTitle() const override;
    void showMakeProject(const ProjectGroup& group) override;
    void showAddFolder(const ProjectGroup& group, const UserProject& project) override;
    bool isProjectsExpanded() const override;
    void setProjectsExpanded(bool expanded) override;
    bool isProjectExpanded(const UserProjectID& project) const override;
    // Takes no target state, unlike the setters around it. A caller that wants a particular state
    // has to ask isProjectExpanded first.
    void toggleProjectExpansion(const UserProjectID& project) override;
    bool isArchivedProjectsOpen() const override;
    void setArchivedProjectsOpen(bool open) override;
    ProjectSessions projectSessions(const ProjectSection& section) const override;
    bool isProjectEarlierOpen(const UserProjectID& project) const override;
    void setProjectEarlierOpen(bool open, const UserProjectID& project) override;
    void setEveryProjectEarlierOpen(bool open) override;
    std::optional<ShownState> liveMark(const std::vector<SessionSummary>& among) const override;
    // None and zero are distinct answers, so test has_value() before reading the number.
    std::optional<int> favoritesBecameProjects() const override;
    void dismissFavoritesNote() override;

    bool showsEarlierNote() const override;
    void dismissEarlierNote() override;
    std::optional<WelcomeNote> welcomeListNote() const override;
    void dismissWelcomeListNote() override;
    void listDrawn() override;

private:
    std::optional<SessionKey> runningKey(const SessionSummary& session) const;
    // Takes what archive and unarchive take, plus the direction as a flag, so both directions can
    // share one path.
    void applyArchive(const std::vector<SessionSummary>& sessions, bool archived,
                      const std::optional<std::string>& groupName);

    std::shared_ptr<AppModel> model_;
    // Members are built in declaration order, so undoStack_ is not yet set while archiver_ is
    // being constructed; the constructor must give the archiver its argument, not the member.
    // Destruction runs in reverse, so the archiver goes while model_ is still held.
    GroupArchiver archiver_;
    QUndoStack* undoStack_;
};

}  // namespace kestrow
