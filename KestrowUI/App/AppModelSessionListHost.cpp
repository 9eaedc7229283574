/*
 * Answers the session list's questions about its rows, folders, projects and notes, and carries
 * out what the user does there, all against one window's model. Most calls go straight to the
 * model's area that owns the matter; the code here joins areas where a single one is not enough,
 * as for archiving, theme menus, dragged sessions and the notes above the list. A session may run
 * under a key other than its listed one, so several methods look up the running key first.
 * Optional parts such as the runner, machines and index status are checked before use where a list
 * can do without them.
 */
#include "KestrowUI/App/AppModelSessionListHost.h"

#include "KestrowUI/Settings/WelcomeView.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowModel/Log.h"
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Common/LinkOpener.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Sessions/IndexStatus.h"
#include "KestrowUI/Sessions/OpenSessionMenu.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Themes/ThemeMenu.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowUI/Windows/WindowRegistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

#include <algorithm>

#include <cctype>

namespace kestrow {

namespace {

// Ties the group archiver to the window's model. The callbacks hold the model weakly, so keeping
// them does not keep the model alive; once it is gone, the questions answer false and the actions
// do nothing.
GroupArchiver::Hooks archiveHooks(const std::shared_ptr<AppModel>& model) {
    std::weak_ptr<AppModel> weak = model;
    GroupArchiver::Hooks hooks;
    hooks.store = model->store;
    hooks.clock = model->timers;
    hooks.isRunning = [weak](const SessionKey& key) {
        auto shared = weak.lock();
        if (!shared || !shared->runner) return false;
        // A key that no list knows is wrapped in a bare summary, so a session that has left the
        // list can still be found running by its key.
        const auto listed = shared->sessionLookup().session(key).value_or(SessionSummary{key});
        return shared->windowSessions().runningKey(listed).has_value();
    };
    hooks.onFailure = [weak](const KestrowError& error) {
        // A failed archive is reported in the same notice value that the registry sets through
        // setLaunchFailure().
        if (auto shared = weak.lock()) shared->notices().launchFailure.set(error);
    };
    hooks.isShown = [weak](const SessionKey& key) {
        auto shared = weak.lock();
        if (!shared) return false;
        const auto& front = shared->windowSessions().openSession();
        // Being in front is not required: a session among the open ones counts as shown as well.
        return (front && front->key == key) || shared->openSessions->contains(key);
    };
    hooks.refresh = [weak](const SessionSummary& summary) {
        if (auto shared = weak.lock()) shared->listFollowing().refresh(summary);
    };
    hooks.pruneIfClosed = [weak](const SessionKey& key) {
        if (auto shared = weak.lock()) shared->windowSessions().pruneIfClosed(key);
    };
    return hooks;
}

}  // namespace

// The parameter is empty after the move, so the archiver's hooks are built from model_. This
// relies on model_ being declared before archiver_, as members are initialised in the order of
// their declaration.
AppModelSessionListHost::AppModelSessionListHost(std::shared_ptr<AppModel> model, QUndoStack* undoStack)
    : model_(std::move(model)), archiver_(archiveHooks(model_), undoStack), undoStack_(undoStack) {
    // Kept as a replaceable function, like the clipboard one below: showInFiles() and copyText()
    // go through these members, so assigning another function changes where they lead.
    revealInFileManager = [](const std::filesystem::path& folder) {
        LinkOpener::system().showInFileManager(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    putOnClipboard = [](const std::string& text) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    };
}

AppModelSessionListHost::~AppModelSessionListHost() = default;

// The row's running state is asked of the model's row facts, here and in most of the questions
// that follow, so the rule for it stays in one place.
std::optional<SessionKey> AppModelSessionListHost::runningKey(const SessionSummary& session) const {
    return model_->sessionRowFacts().runningKey(session);
}

bool AppModelSessionListHost::hasRunner() const { return model_->sessionRowFacts().hasRunner(); }

bool AppModelSessionListHost::isRunning(const SessionSummary& session) const {
    return model_->sessionRowFacts().isRunning(session);
}

std::optional<ActivityReport> AppModelSessionListHost::activity(const SessionSummary& session) const {
    return model_->sessionRowFacts().activity(session);
}

bool AppModelSessionListHost::hasUnreadTurn(const SessionSummary& session) const {
    return model_->sessionRowFacts().hasUnreadTurn(session);
}

bool AppModelSessionListHost::isStopping(const SessionSummary& session) const {
    return model_->sessionRowFacts().isStopping(session);
}

bool AppModelSessionListHost::isRunningElsewhere(const SessionSummary& session) const {
    return model_->sessionRowFacts().isRunningElsewhere(session);
}

bool AppModelSessionListHost::isRunningStateUnknown(const SessionSummary& session) const {
    return model_->sessionRowFacts().isRunningStateUnknown(session);
}

bool AppModelSessionListHost::isOwnStateUnknown(const SessionSummary& session) const {
    // Without a runner there is no state of its own to be unsure about, so the answer is no.
    return model_->runner && model_->runner->isOwnStateUnknown(session);
}

int AppModelSessionListHost::idleFade(const SessionSummary& session, Date now) const {
    // The caller supplies the time, so that rows drawn together can be judged against the same
    // moment.
    return static_cast<int>(model_->idleFading().idleFade(session, now));
}

bool AppModelSessionListHost::showsMachine(const std::optional<MachineID>& machine) const {
    // A session without a machine is shown whatever the machines model says. A named machine needs
    // that model's word, so without the model it is hidden.
    if (!machine) return true;
    return model_->machines && model_->machines->shows(machine);
}

std::optional<MachineBadge> AppModelSessionListHost::machineBadge(const std::optional<MachineID>& machine) const {
    return model_->sessionRowFacts().machineBadge(machine);
}

std::string AppModelSessionListHost::folderName(const ProjectRef& project) const { return model_->browser.folderName(project); }

std::string AppModelSessionListHost::rowHelp(const SessionSummary& session) const {
    return model_->sessionRowFacts().rowHelp(session);
}

std::string AppModelSessionListHost::openRowHelp(const SessionSummary& session, Date now) const {
    return model_->sessionMachines().openRowHelp(session, now);
}

std::optional<std::string> AppModelSessionListHost::resumeBlockedReason(const SessionSummary& session) const {
    // An empty answer means that no reason is known, which is also what a window without a runner
    // gives.
    if (!model_->runner) return std::nullopt;
    // The stored conversation's answer can itself be empty, and it is passed on that way so that
    // the runner can tell unknown from no.
    return model_->runner->resumeBlockedReason(session, model_->storedConversations().hasStoredConversation(session));
}

std::set<SessionKey> AppModelSessionListHost::listSelection() const { return model_->windowSessions().listSelection.get(); }

void AppModelSessionListHost::setListSelection(std::set<SessionKey> keys) {
    // An unchanged selection ends here, so a view that reports the same keys again does not bring
    // the session in front a second time.
    if (keys == model_->windowSessions().listSelection.get()) return;
    // The chosen session comes in front: the folder that held the one before stays open rather
    // than folding away the rows above the pointer.
    model_->sessionList().keepFrontsGroupOpen();
    // The order matters: the folder step above needs the earlier front still in place, and
    // selectionChanged() below needs the new keys already set.
    model_->windowSessions().listSelection.set(std::move(keys));
    // One session chosen in the list, by the keyboard as by a click, is shown in front.
    model_->sessionOpening().selectionChanged();
}

std::vector<SessionSummary> AppModelSessionListHost::selectedSessions() const {
    return model_->sessionLookup().selectedSessions();
}

void AppModelSessionListHost::revealByClick(const SessionSummary& session) {
    model_->windowSessions().reveal(session);
    // The terminal is asked for only when the session runs and no other window holds it. The
    // holding is checked by the listed key, while the terminal is asked for by the running key,
    // and the two can differ.
    if (auto key = runningKey(session); key && !model_->windowSessions().isHeldElsewhere(session.key)) {
        model_->windowSessions().askForTerminal(*key);
    }
}

void AppModelSessionListHost::openAndResume(const SessionSummary& session) { model_->sessionOpening().openAndResume(session); }

// The row's Resume: the same as a double click, which shows why when the session cannot be resumed.
void AppModelSessionListHost::resume(const SessionSummary& session) { model_->sessionOpening().openAndResume(session); }

void AppModelSessionListHost::beginRename(const SessionSummary& session) {
    // The window's sheets show it while the model names the session.
    model_->sessionEdits().renamingSession.set(session);
}

void AppModelSessionListHost::rename(const SessionSummary& session, const std::optional<std::string>& name) {
    model_->sessionList().rename(session, name);
}

// Writes only the sessions whose pin differs from the wanted state. Pinning A, already pinned,
// together with B, not pinned, writes B alone, and if no session differs nothing is written.
void AppModelSessionListHost::setPinned(bool pinned, const std::vector<SessionSummary>& sessions) {
    std::vector<SessionKey> keys;
    for (const auto& session : sessions) {
        if (session.isPinned != pinned) keys.push_back(session.key);
    }
    if (!keys.empty()) model_->sessionList().writePins(pinned, keys);
}

// The shared path of archive() and unarchive(): the whole set becomes one change, so the archiver
// handles it as a unit and not session by session.
void AppModelSessionListHost::applyArchive(const std::vector<SessionSummary>& sessions, bool archived,
                                           const std::optional<std::string>& groupName) {
    GroupArchive change;
    change.archived = archived;
    change.groupName = groupName;
    for (const auto& session : sessions) change.keys.push_back(session.key);
    // An empty set must not reach the archiver, as there would be nothing to change.
    if (change.keys.empty()) return;
    // The change carries the session's own name only when it is a single session outside a named
    // group. Three sessions without a group name go with neither name, and one session with a
    // group name goes under the group's.
    if (!groupName && sessions.size() == 1) change.sessionName = sessions.front().displayName;
    archiver_.apply(std::move(change));
}

void AppModelSessionListHost::archive(const std::vector<SessionSummary>& sessions,
                                      const std::optional<std::string>& groupName) {
    applyArchive(sessions, true, groupName);
}

void AppModelSessionListHost::unarchive(const std::vector<SessionSummary>& sessions,
                                        const std::optional<std::string>& groupName) {
    applyArchive(sessions, false, groupName);
}

// As the window's own command does: the window already showing the session comes forward, else
// the session moves to a new window.
void AppModelSessionListHost::openInNewWindow(const SessionSummary& session) {
    WindowRegistry::openInNewWindow(session, *model_->registryView(), model_->windows.lock());
}

void AppModelSessionListHost::showNewSession(const ProjectRef& project) { model_->newSession().showNewSession(project); }

std::optional<std::string> AppModelSessionListHost::newSessionBlockedReason(const ProjectRef& project) const {
    return model_->newSession().newSessionBlockedReason(project);
}

void AppModelSessionListHost::locateFolder(const SessionSummary& session) { model_->sessionEdits().locateFolder(session); }

void AppModelSessionListHost::copyText(const std::string& text) { putOnClipboard(text); }

std::optional<std::string> AppModelSessionListHost::attachCommand(const SessionSummary& session) const {
    return model_->terminalActions().attachCommand(session);
}

namespace {

// "Sessions run outside tmux: tmux is not installed, so sessions end when Moorwick quits."
std::string outsideTmuxLine(std::string notice) {
    // The notice follows a colon, so its first letter is made small. The cast to unsigned char is
    // needed because tolower is undefined for negative char values, and the check above keeps an
    // empty notice from being indexed.
    if (!notice.empty()) notice[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(notice[0])));
    // Adds the consequence only when the notice does not state it already. "Tmux is not installed"
    // gains the closing clause, while the example above has it and only gets its full stop. The
    // notice should come without a full stop, since one is added below.
    if (notice.find("end when Moorwick quits") == std::string::npos) notice += ", so they end when Moorwick quits";
    return "Sessions run outside tmux: " + notice + ".";
}

}  // namespace

std::vector<std::string> AppModelSessionListHost::headerNotes() const {
    std::vector<std::string> notes;
    // The index's line comes first and the tmux line second. Either can be missing, and with
    // neither the list is empty.
    if (model_->indexStatus) {
        if (auto held = model_->indexStatus->heldBackLine()) notes.push_back(std::move(*held));
    }
    // Sessions that end with the program are never left unsaid.
    if (model_->runner) {
        if (const auto& notice = model_->runner->hostingNotice.get()) notes.push_back(outsideTmuxLine(*notice));
    }
    return notes;
}

// Gives one line for each copy under way, in the order the machines model keeps them.
std::vector<std::pair<std::string, std::optional<MachineBadge>>> AppModelSessionListHost::machineCopies() const {
    std::vector<std::pair<std::string, std::optional<MachineBadge>>> lines;
    if (!model_->machines) return lines;
    const auto& badges = model_->machines->badges.get();
    for (const auto& copy : model_->machines->copying.get()) {
        auto badge = badges.find(copy.machine);
        // A machine without a badge still gets its line, with the badge left empty, so no copy
        // goes unmentioned.
        lines.emplace_back(copy.line(), badge == badges.end() ? std::nullopt : std::optional(badge->second));
    }
    return lines;
}

bool AppModelSessionListHost::offersIndexRetry() const {
    return model_->indexStatus && model_->indexStatus->offersRetry();
}

void AppModelSessionListHost::retryIndexing() {
    // Asks for the index status again instead of relying on offersIndexRetry() having been called
    // first.
    if (model_->indexStatus) model_->indexStatus->retry();
}

std::optional<UnsettledMachineList> AppModelSessionListHost::unsettledMachineList(const MachineID& machine) const {
    return UnsettledMachineList::of(model_->machines.get(), machine);
}

// The pointer may be null, and the static check takes it as it is, the same way the root view's
// indexHasSettled() does, so both give the same answer.
bool AppModelSessionListHost::hasIndexSettled() const { return IndexStatus::hasSettled(model_->indexStatus.get()); }

bool AppModelSessionListHost::isEarlier(const SessionSummary& session) const {
    return model_->sessionList().tier(session) == ListTier::earlier;
}

bool AppModelSessionListHost::isSessionListExpanded() const { return model_->sessionList().isSessionListExpanded(); }

void AppModelSessionListHost::setSessionListExpanded(bool expanded) { model_->sessionList().setSessionListExpanded(expanded); }

bool AppModelSessionListHost::isCollapsed(const ProjectGroup& group) const { return model_->sessionList().isCollapsed(group); }

void AppModelSessionListHost::setExpanded(bool expanded, const ProjectGroup& group) {
    model_->sessionList().setExpanded(expanded, group);
}

bool AppModelSessionListHost::isEarlierOpen(const ProjectKey& group) const { return model_->sessionList().isEarlierOpen(group); }

void AppModelSessionListHost::setEarlierOpen(bool open, const ProjectKey& group) { model_->sessionList().setEarlierOpen(open, group); }

bool AppModelSessionListHost::isEarlierFoldersOpen() const { return model_->sessionList().isEarlierProjectsOpen(); }

void AppModelSessionListHost::setEarlierFoldersOpen(bool open) { model_->sessionList().setEarlierProjectsOpen(open); }

// Replaces the whole set of open folders in one step, so that opening or folding everything makes
// one change and one save.
void AppModelSessionListHost::setEveryEarlierOpen(bool open) {
    std::set<ProjectKey> groups;
    if (open) {
        // Only the folders listed now are taken in, so a key left over from a folder no longer
        // listed drops out of the set. When folding, the set just stays empty.
        for (const auto& group : model_->browser.groups()) groups.insert(group.id);
    }
    auto& list = model_->sessionList();
    // With A and B listed and both already open, asking to open everything ends here, without
    // marking the folds as touched or saving.
    if (groups == list.openEarlier.get()) return;
    list.earlierFoldsTouched.set(true);
    list.openEarlier.set(std::move(groups));
    // Saved last, when both the mark and the new set are in place to be written.
    model_->recordSaving().save();
}

// Builds the callbacks for a session's theme menu. The model is held weakly, so a menu left open
// does not keep it alive, but the theme model is a bare pointer and must outlive the hooks.
ThemeMenu::Hooks AppModelSessionListHost::sessionThemeHooks(std::weak_ptr<AppModel> model, ThemeModel* themes) {
    ThemeMenu::Hooks hooks;
    hooks.openSettings = SettingsOpener::action();
    // A session in a user project with a theme inherits that project's, named in the first item.
    hooks.userProjectName = [model](const UserProjectID& id) -> std::optional<std::string> {
        // Three cases give no name: the model is gone, it has no user projects, or the project is
        // not known to them.
        auto shared = model.lock();
        if (!shared || !shared->userProjects) return std::nullopt;
        auto project = shared->userProjects->project(id);
        return project ? std::optional(project->name) : std::nullopt;
    };
    // The weak pointer can be moved in here because the name hook above took its own copy; a hook
    // added below this one would find it empty.
    hooks.setSessionTheme = [weak = std::move(model), themes](const std::optional<ThemeID>& theme,
                                                              const SessionSummary& summary) {
        auto shared = weak.lock();
        if (!shared || !themes) return;
        // Stored under the listed key whether or not the session runs. A session listed as K1 and
        // running as K2 then gets the same theme under both; if it runs as K1, the second write is
        // skipped.
        themes->setTheme(theme, summary.key);
        // A session running under a launch key keeps its theme under that key too.
        if (auto running = shared->runner ? shared->windowSessions().runningKey(summary) : std::nullopt; running && *running != summary.key) {
            themes->setTheme(theme, *running);
        }
    };
    return hooks;
}

std::optional<MenuItem> AppModelSessionListHost::themeMenu(const SessionSummary& session) {
    return ThemeMenu(themes.get(), ThemeMenu::Session{session}, sessionThemeHooks(model_, themes.get())).item();
}

std::optional<MenuItem> AppModelSessionListHost::themeMenu(const ProjectKey& folder, const std::string& name) {
    // A folder's menu gets the settings hook alone; it has neither a session to set a theme on nor
    // a user project's name to show.
    ThemeMenu::Hooks hooks;
    hooks.openSettings = SettingsOpener::action();
    return ThemeMenu(themes.get(), ThemeMenu::Project{folder, name}, std::move(hooks)).item();
}

TerminalTheme AppModelSessionListHost::theme(const SessionSummary& session) const {
    // Without a theme model the light theme is used, so a caller gets a theme in either case.
    return themes ? themes->theme(session) : TerminalTheme::kestrowLight();
}

OpenSessions* AppModelSessionListHost::openSessions() const { return model_->openSessions.get(); }

WindowID AppModelSessionListHost::windowID() const { return model_->windowID; }

// The window's one rule for clicks on tabs, which its tab strip follows too.
void AppModelSessionListHost::clickTab(const SessionSummary& session, TabClick click) {
    // The list's TabClick and kestrow::TabClick are separate types with matching values, so each
    // value is mapped by name. A value added to the list's type needs a case here, or the click
    // does nothing.
    switch (click) {
    case TabClick::open: model_->tabs().clickTab(session, kestrow::TabClick::open); return;
    case TabClick::toggle: model_->tabs().clickTab(session, kestrow::TabClick::toggle); return;
    case TabClick::extend: model_->tabs().clickTab(session, kestrow::TabClick::extend); return;
    }
}

std::set<SessionKey> AppModelSessionListHost::tabSelection() const { return model_->tabs().tabSelection.get(); }

// The window's sessions object serves as the tabs interface, so the pointer is not null and lives
// as long as the model's object does.
SessionTabs* AppModelSessionListHost::sessionTabs() const { return &model_->windowSessions(); }
std::optional<std::string> AppModelSessionListHost::closeRefusal(const SessionSummary& session) const {
    return model_->sessionMachines().closeRefusal(session);
}
std::optional<std::string> AppModelSessionListHost::stopHelp(const SessionSummary& session) const {
    return model_->sessionMachines().stopButtonHelp(session);
}
SessionStopping* AppModelSessionListHost::sessionStopping() const { return &model_->sessionStops(); }
SessionRestarting* AppModelSessionListHost::sessionRestarting() const { return &model_->sessionRestarts(); }

// Chooses what a grid command on one tab applies to: the whole tab selection if that tab is part
// of it, otherwise the tab alone. With A and C selected, asking on C gives both, and asking on B
// gives only B.
std::vector<SessionSummary> AppModelSessionListHost::gridTargets(const SessionSummary& session) const {
    const auto& selection = model_->tabs().tabSelection.get();
    if (!selection.contains(session.key)) return {session};
    std::vector<SessionSummary> targets;
    // Walks the open sessions and not the selected keys, so the result follows the order of the
    // open sessions and leaves out a selected key that is no longer open.
    for (const auto& tab : model_->openSessions->sessions.get()) {
        if (selection.contains(tab.key)) targets.push_back(tab);
    }
    return targets;
}

bool AppModelSessionListHost::holdsShells(const SessionSummary& session) const {
    if (!model_->runner) return false;
    // The shells are looked up by the key of the listed entry, which can differ from the one in
    // the summary; a session with no listed entry is tried under its own key.
    const auto listed = model_->windowSessions().listedEntry(session);
    const SessionKey key = listed ? listed->key : session.key;
    // Shell launches under way join this test once the shells keep them.
    return model_->runner->shells.hasShells(key);
}

bool AppModelSessionListHost::canOpenShell(const SessionSummary& session) const {
    return model_->shells().canOpenShell(session);
}

void AppModelSessionListHost::newShell(const SessionSummary& session) { model_->shells().newShell(session); }

bool AppModelSessionListHost::canOpenInGrid() const { return !model_->windows.expired(); }

void AppModelSessionListHost::openInGrid(const std::vector<SessionSummary>& sessions) {
    // The registry is looked up again, since it can have gone away after canOpenInGrid() was
    // asked; in that case nothing happens. This window's view tells the registry where the request
    // comes from.
    if (auto registry = model_->windows.lock()) registry->openInGrid(sessions, *model_->registryView());
}


std::vector<UserProject> AppModelSessionListHost::userProjects() const {
    // A window without user projects shows an empty list, the same as one whose store has none.
    return model_->userProjects ? model_->userProjects->all() : std::vector<UserProject>{};
}

std::vector<ProjectSection> AppModelSessionListHost::projectSections() const { return model_->projects().projectSections(); }

std::vector<ProjectSection> AppModelSessionListHost::archivedProjectSections() const {
    return model_->projects().archivedProjectSections();
}

std::vector<std::string> AppModelSessionListHost::projectNames(const SessionSummary& session) const {
    return model_->sessionRowFacts().projectNames(session);
}

void AppModelSessionListHost::setMembership(bool member, const std::vector<SessionSummary>& sessions,
                                            const UserProjectID& project) {
    // The undo stack goes with the call, as it does for archiving, unarchiving and removing a
    // folder, so that the projects model can record the change there. A new method that alters a
    // project's content has to decide whether to pass it too.
    model_->projects().setMembership(member, sessions, project, undoStack_);
}

void AppModelSessionListHost::showNewProject(const std::vector<SessionSummary>& sessions) {
    // The window's sheets present it, with a name offered from the sessions.
    model_->projects().showNewProject(sessions);
}

void AppModelSessionListHost::showNewSessionInProject(const UserProject& project) {
    model_->newSession().showNewSessionInProject(project);
}

void AppModelSessionListHost::showRenameProject(const UserProject& project) { model_->projects().showRename(project); }

void AppModelSessionListHost::chooseFolderForProject(const UserProject& project) { model_->projects().chooseFolder(project); }

void AppModelSessionListHost::requestUnarchive(const UserProjectID& project) {
    model_->projects().requestUnarchive(project, undoStack_);
}

// Only names the project the question is about; nothing is deleted by this call.
void AppModelSessionListHost::askToDeleteProject(const UserProject& project) { model_->projects().projectDeletion.set(project); }

// Finds the sessions that a drag stands for, given the key of the dragged row. A dragged row that
// belongs to a selection of several brings the whole selection along, while a row outside the
// selection travels alone.
std::vector<SessionSummary> AppModelSessionListHost::sessionsForDrop(const SessionKey& key) const {
    const auto& selected = model_->windowSessions().listSelection.get();
    if (selected.size() > 1 && selected.contains(key)) return model_->sessionLookup().selectedSessions();
    // The window's own rows are searched before the project members, and the first match ends the
    // search, so a session found in both comes back once.
    for (const auto* rows : {&model_->browser.rows(), &model_->projectMembers.rows()}) {
        for (const auto& row : *rows) {
            if (row.key == key) return {row};
        }
    }
    // An open session need not be a row in either list, so the open ones are searched last.
    for (const auto& open : model_->openSessions->sessions.get()) {
        if (open.key == key) return {open};
    }
    // A key found nowhere gives an empty list, which leaves a drop with nothing to act on.
    return {};
}

void AppModelSessionListHost::archiveProject(const UserProjectID& project) {
    model_->projects().archiveProject(project, undoStack_);
}

void AppModelSessionListHost::removeFolder(const ProjectKey& folder, const UserProjectID& project) {
    model_->projects().removeFolder(folder, project, undoStack_);
}

void AppModelSessionListHost::setFoldsOlderSessions(bool folds, const UserProjectID& project) {
    model_->projects().setFoldsOlderSessions(folds, project);
}

// The menu for a whole user project: it can open the settings and look up a project's name, but
// has no hook for setting a single session's theme.
std::optional<MenuItem> AppModelSessionListHost::themeMenu(const UserProject& project) {
    ThemeMenu::Hooks hooks;
    hooks.openSettings = SettingsOpener::action();
    // Holds the model weakly, so that the menu's callbacks do not extend the window's life.
    hooks.userProjectName = [weak = std::weak_ptr<AppModel>(model_)](const UserProjectID& id) -> std::optional<std::string> {
        auto model = weak.lock();
        return model ? model->userProjects->name(id) : std::nullopt;
    };
    return ThemeMenu(themes.get(), ThemeMenu::UserProject{project.id, project.name}, std::move(hooks)).item();
}

std::string AppModelSessionListHost::projectListTitle() const { return model_->sessionList().projectListTitle(); }

void AppModelSessionListHost::showMakeProject(const ProjectGroup& group) { model_->projects().showMakeProject(group); }

void AppModelSessionListHost::showAddFolder(const ProjectGroup& group, const UserProject& project) {
    model_->projects().showAddFolder(group, project);
}

// The state of the projects section as a whole; isProjectExpanded() answers for one project inside
// it.
bool AppModelSessionListHost::isProjectsExpanded() const { return model_->projects().isProjectsExpanded.get(); }

void AppModelSessionListHost::setProjectsExpanded(bool expanded) { model_->projects().isProjectsExpanded.set(expanded); }

bool AppModelSessionListHost::isProjectExpanded(const UserProjectID& project) const {
    return model_->projects().isExpanded(project);
}

void AppModelSessionListHost::toggleProjectExpansion(const UserProjectID& project) { model_->projects().toggleExpansion(project); }

ProjectSessions AppModelSessionListHost::projectSessions(const ProjectSection& section) const {
    return model_->projects().sessions(section);
}

bool AppModelSessionListHost::isProjectEarlierOpen(const UserProjectID& project) const {
    return model_->projects().isEarlierOpen(project);
}

void AppModelSessionListHost::setProjectEarlierOpen(bool open, const UserProjectID& project) {
    model_->projects().setEarlierOpen(open, project);
}

void AppModelSessionListHost::setEveryProjectEarlierOpen(bool open) { model_->projects().setEveryProjectEarlierOpen(open); }

std::optional<ShownState> AppModelSessionListHost::liveMark(const std::vector<SessionSummary>& among) const {
    return model_->sessionList().liveMark(among);
}

std::optional<int> AppModelSessionListHost::favoritesBecameProjects() const {
    return model_->userProjects->fromFavorites.get();
}

void AppModelSessionListHost::dismissFavoritesNote() { model_->userProjects->dismissFavoritesNote(); }

bool AppModelSessionListHost::isArchivedProjectsOpen() const { return model_->projects().isArchivedProjectsOpen.get(); }

void AppModelSessionListHost::setArchivedProjectsOpen(bool open) { model_->projects().isArchivedProjectsOpen.set(open); }

bool AppModelSessionListHost::showsEarlierNote() const {
    // One note at a time above the list, and the welcome's goes first.
    if (model_->welcome().showsWelcomeListNote()) return false;
    const auto& welcome = model_->welcome().flags;
    // The note needs all three: the welcome flags exist, the notice is still due, and the list
    // really folds something. Without the last, the note would explain folds that are not there.
    return welcome && welcome->showsEarlierNotice.get() && model_->sessionList().listFoldsSomething();
}

void AppModelSessionListHost::dismissEarlierNote() {
    model_->welcome().flags->dismissEarlierNotice();
}

std::optional<SessionListHost::WelcomeNote> AppModelSessionListHost::welcomeListNote() const {
    // The same test makes showsEarlierNote() answer no, so the two notes cannot show at once;
    // change the condition in both places together.
    if (!model_->welcome().showsWelcomeListNote()) return std::nullopt;
    // Counted, not copied: every render asks.
    const auto& listed = model_->browser.rows();
    // Rows that belong to a machine are left out of the count. Of 12 rows, 3 of them with a
    // machine, the note counts 9.
    const int rows = static_cast<int>(
        std::count_if(listed.begin(), listed.end(), [](const SessionSummary& row) { return !row.machine(); }));
    // The note also carries whether the list folds anything, since showsEarlierNote() is silent
    // while this note is up.
    return WelcomeNote{WelcomeListNote::countLine(rows, model_->welcome().welcomePresentation().sourcesPhrase()),
                       model_->sessionList().listFoldsSomething()};
}

void AppModelSessionListHost::dismissWelcomeListNote() { model_->welcome().flags->dismissListNote(); }

void AppModelSessionListHost::listDrawn() { model_->sessionList().listDrawn(); }

// Trims the path before handing it on, so "/work/app/" is passed as "/work/app", and goes through
// the replaceable member, not straight to the system's link opener.
void AppModelSessionListHost::showInFiles(const std::filesystem::path& folder) {
    // Without the trailing separator, so that the file manager shows the folder itself selected
    // rather than opened.
    revealInFileManager(std::filesystem::path(FilePathText::trimmed(folder.native())));
}

}  // namespace kestrow
