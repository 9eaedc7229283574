#pragma once

#include "KestrowCore/Files/FolderChoice.h"
#include "KestrowCore/Git/GitObserving.h"
#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/FormatNotice.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/ListTier.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/ProjectRef.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/TerminalTheme.h"
#include "KestrowModel/UsageWeek.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/App/AppModelMenuBarHost.h"
#include "KestrowUI/App/AppModelMenuFacts.h"
#include "KestrowUI/App/AppModelNewSessionWindow.h"
#include "KestrowUI/App/AppModelRegistryView.h"
#include "KestrowUI/App/AppModelRootViewHost.h"
#include "KestrowUI/App/AppModelSessionSheetsHost.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/KeyboardAsk.h"
#include "KestrowUI/Base/KeyboardOwner.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Common/AppModelTunables.h"
#include "KestrowUI/Common/GitKeptReading.h"
#include "KestrowUI/Common/ProjectGroup.h"
#include "KestrowUI/Common/WindowID.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Machines/MachineBadge.h"
#include "KestrowUI/NewSession/WindowNewSession.h"
#include "KestrowUI/NewSession/NewSessionPlace.h"
#include "KestrowUI/Overview/OverviewCard.h"
#include "KestrowUI/Overview/OverviewCardSize.h"
#include "KestrowUI/Overview/WindowOverview.h"
#include "KestrowUI/Projects/ProjectNotice.h"
#include "KestrowUI/Projects/ProjectSection.h"
#include "KestrowUI/Projects/ProjectsModel.h"
#include "KestrowUI/Projects/ProjectSheet.h"
#include "KestrowUI/Projects/ProjectUnarchive.h"
#include "KestrowUI/Projects/UserProjects.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Runner/StopNotices.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/WindowSessionList.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Settings/FirstStop.h"
#include "KestrowUI/Settings/WelcomeModel.h"
#include "KestrowUI/Shells/ShellsModel.h"
#include "KestrowUI/Switcher/WindowSwitcher.h"
#include "KestrowUI/App/AppModelSessionRowFacts.h"
#include "KestrowUI/Window/FrontArtifactsModel.h"
#include "KestrowUI/Window/GitFollowing.h"
#include "KestrowUI/Window/SessionPreviewModel.h"
#include "KestrowUI/Window/WindowNotices.h"
#include "KestrowUI/Window/WindowPanes.h"
#include "KestrowUI/Window/WindowTabs.h"
#include "KestrowUI/Windows/MenuStateModel.h"
#include "KestrowUI/Windows/PaneLayout.h"
#include "KestrowUI/Windows/WindowFrame.h"
#include "KestrowUI/Windows/WindowRegistryHost.h"
#include "KestrowUI/WindowSessions/ForeignViews.h"
#include "KestrowUI/WindowSessions/FrontFiles.h"
#include "KestrowUI/WindowSessions/IdleFading.h"
#include "KestrowUI/WindowSessions/SessionEdits.h"
#include "KestrowUI/WindowSessions/SessionListFollowing.h"
#include "KestrowUI/WindowSessions/SessionLookup.h"
#include "KestrowUI/WindowSessions/SessionMachines.h"
#include "KestrowUI/WindowSessions/SessionOpening.h"
#include "KestrowUI/WindowSessions/SessionRestarts.h"
#include "KestrowUI/WindowSessions/SessionResumes.h"
#include "KestrowUI/WindowSessions/SessionStarts.h"
#include "KestrowUI/WindowSessions/SessionStops.h"
#include "KestrowUI/WindowSessions/TerminalActions.h"
#include "KestrowUI/WindowSessions/SessionThemes.h"
#include "KestrowUI/WindowSessions/StoredConversations.h"
#include "KestrowUI/WindowSessions/LaunchBinding.h"
#include "KestrowUI/WindowSessions/TerminalLinks.h"
#include "KestrowUI/WindowSessions/ThreadFollowing.h"
#include "KestrowUI/WindowSessions/WindowRecord.h"
#include "KestrowUI/WindowSessions/WindowRecordRestore.h"
#include "KestrowUI/WindowSessions/WindowRecordSaving.h"
#include "KestrowUI/WindowSessions/WindowSessions.h"
#include "KestrowUI/WindowSessions/WindowState.h"

#include <QCoro/QCoroTask>

#include <QRect>
#include <QUrl>

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class QObject;
class QUndoStack;

namespace kestrow {

class AppSettings;
class ArtifactsHost;
class NoticesHost;
class OverviewHost;
class ShellsHost;
class SwitcherHost;
class TabsHost;
class ToolbarHost;
class WelcomeHost;
class FileServices;
class IndexStatus;
class SubfolderReading;
class UsageCounters;
class WelcomeState;
class PhoneConsole;
class ThemeModel;
class TranscriptReader;
class MachinesModel;
class WindowRegistry;

// The composition of one main window: it makes the window's area models (its sessions, list,
// panes, shells, files, sheets and record), wires them to each other once, and hands its views
// hosts that are adapters over those models, the registry's among them. It holds no state of its
// own that a view reads. Made by the window registry, one per window, and shared with the tasks and
// hooks it starts, which hold it weakly. Main thread only.
//
// The wiring of each concern lives in AppModel+<Concern>.cpp.
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    using OverviewCardSize = kestrow::OverviewCardSize;

    // What the window factory hands a new model. The store, clocks, window and open sessions are
    // required; a model without runner or machines leaves out what needs them, and one without
    // file services makes its own.
    struct Services {
        std::shared_ptr<SessionStore> store;
        std::shared_ptr<SessionRunner> runner;
        std::shared_ptr<const WallClock> clock;
        std::shared_ptr<AwaitableClock> timers;
        WindowID windowID;
        std::shared_ptr<OpenSessions> openSessions;
        std::shared_ptr<FileServices> fileServices;
        std::shared_ptr<MachinesModel> machines;
        // Reads the preview's turns; a window without one shows no preview.
        std::shared_ptr<const TranscriptReader> transcripts{};
        // This computer's git service; without one the window follows no local folder's git.
        std::shared_ptr<GitObserving> git{};
        // The list's settings (folds, fade); without them folding counts as on, fading as off.
        std::shared_ptr<AppSettings> settings{};
        // Whether the first index pass has settled; without it the model treats it as settled.
        std::shared_ptr<IndexStatus> indexStatus{};
        // The application's user projects; without them the model makes its own over the store.
        std::shared_ptr<UserProjects> userProjects{};
        // The switcher's reader of this computer's subfolders; without one, a reader with a
        // one-second deadline of the window's own.
        std::shared_ptr<SubfolderReading> switcherFolders{};
        // The application's welcome flags; without them the welcome counts as done.
        std::shared_ptr<WelcomeState> welcome{};
        // Whether stopping a session was explained, shared by every window and kept across runs;
        // without it the window remembers it for its own life only.
        std::shared_ptr<FirstStop> firstStop{};
        // The application's terminal themes, which the runner's terminals are painted with.
        std::shared_ptr<ThemeModel> themes{};
        // The application's phone console; without one no phone notice shows.
        std::shared_ptr<PhoneConsole> phone{};
        // The application's one reader of the overview's excerpts; without it the model makes its
        // own over its transcript reader.
        std::shared_ptr<SessionOverviewModel> overview{};
    };

    // Builds the model and installs its hooks on the shared objects.
    static std::shared_ptr<AppModel> make(Services services);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;
    ~AppModel();

    // The hosts the window's area views are made with (AppModel+Hosts.cpp): each is an area model
    // or an adapter over them, and keeps this model alive as long as the view holding it.
    std::shared_ptr<SwitcherHost> switcherHost();
    std::shared_ptr<WelcomeHost> welcomeHost();
    std::shared_ptr<ShellsHost> shellsHost();
    std::shared_ptr<NoticesHost> noticesHost();
    std::shared_ptr<ToolbarHost> toolbarHost();
    std::shared_ptr<ArtifactsHost> artifactsHost();
    std::shared_ptr<TabsHost> tabsHost();
    std::shared_ptr<OverviewHost> overviewHost();
    // The menu bar's, the root view's and the sheets', sharing this model's life.
    std::shared_ptr<MenuBarHost> menuBarHost();
    std::shared_ptr<RootViewHost> rootViewHost();
    std::shared_ptr<SessionSheetsHost> sessionSheetsHost();
    std::shared_ptr<NewSessionHost> newSessionHost();
    std::shared_ptr<ProjectsHost> projectsHost();
    // Shares this model's own life, so that the frame keeper holds it as weakly as the model.
    std::shared_ptr<WindowFrameHost> windowFrameHost();
    // Where the window stands (its frame and the arrangements' asks and notice).
    WindowFrame& windowFrame() { return *frame_; }
    const WindowFrame& windowFrame() const { return *frame_; }

    // The registry's view of the window, sharing this model's life.
    std::shared_ptr<WindowRegistryHost> registryView();
    // The model behind a registry's view, for the composition (the views see its hosts).
    static std::shared_ptr<AppModel> of(const std::shared_ptr<WindowRegistryHost>& window);

    // Starts the browsers and the shared services the window needs, and the restore.
    void start();
    // Sets off the sidebar's first listing ahead of start(), while the window's views are still
    // being made, so that the store's read overlaps them (AppModel+FirstList.cpp).
    void beginFirstList();

    // Fixed references.
    const WindowID windowID;
    const std::shared_ptr<OpenSessions> openSessions;
    const std::shared_ptr<SessionStore> store;
    const std::shared_ptr<SessionRunner> runner;
    const std::shared_ptr<MachinesModel> machines;
    const std::shared_ptr<const WallClock> clock;
    const std::shared_ptr<AwaitableClock> timers;
    const std::shared_ptr<FileServices> fileServices;
    const std::shared_ptr<const TranscriptReader> transcripts;
    const std::shared_ptr<GitObserving> git;
    const std::shared_ptr<AppSettings> settings;
    const std::shared_ptr<IndexStatus> indexStatus;
    // The notice after a stop, shown by the window's StopNoticeView.
    const std::shared_ptr<StopNotices> stopNotices;

private:
    // Made before the area models, whose hooks read it.
    const std::shared_ptr<WindowSessions> sessions_;
    const std::shared_ptr<SessionResumes> resumes_;
    const std::shared_ptr<SessionRestarts> restarts_;
    const std::shared_ptr<SessionStops> stops_;
    const std::shared_ptr<LaunchBinding> launchBinding_;
    const std::shared_ptr<ThreadFollowing> threads_;
    const std::shared_ptr<WindowRecordSaving> saving_;
    // Made once the shells are, whose layout they restore and record.
    std::shared_ptr<WindowRecordRestore> restore_;
    std::shared_ptr<WindowRecord> record_;
    // Made once the restore is, which it asks whether the record is restored.
    std::shared_ptr<SessionListFollowing> listFollowing_;
    const std::shared_ptr<SessionOpening> opening_;
    const std::shared_ptr<ForeignViews> foreignViews_;
    const std::shared_ptr<TerminalActions> terminal_;
    void wireTerminal();
    const std::shared_ptr<SessionEdits> edits_;
    const std::shared_ptr<StoredConversations> storedConversations_;
    const std::shared_ptr<SessionMachines> sessionMachines_;

public:
    // The window's sessions: its front, tabs' use order, list selection and terminal to focus.
    WindowSessions& windowSessions() const { return *sessions_; }
    // Binds the tabs launched before their program named a conversation.
    LaunchBinding& launchBinding() const { return *launchBinding_; }
    // The tabs following their conversation threads.
    ThreadFollowing& threads() const { return *threads_; }
    // The saving and the restoring of the window's record.
    WindowRecordSaving& recordSaving() const { return *saving_; }
    WindowRecordRestore& recordRestore() const { return *restore_; }
    // The preview of a session that has no terminal in the window.
    SessionPreviewModel& sessionPreview() const { return *preview_; }
    // The window's record as it stands, which the saving writes.
    const WindowRecord& windowRecord() const { return *record_; }
    // The person's opening of sessions from the list, the switcher and the keyboard.
    SessionOpening& sessionOpening() const { return *opening_; }
    // The views of programs running in the person's own tmux.
    ForeignViews& foreignViews() const { return *foreignViews_; }
    // What the window says about the computers its sessions run on, and refuses because of them.
    SessionMachines& sessionMachines() const { return *sessionMachines_; }
    WorkspaceFiles files;
    SessionBrowserModel browser;
    SessionBrowserModel projectMembers;
    SessionBrowserModel archivedProbe;
    // The session switcher of this window.
    WindowSwitcher& switcher() const { return *switcher_; }
    // What the rows of the window's sessions read of it, in its list and its switcher alike.
    const AppModelSessionRowFacts& sessionRowFacts() const { return *rowFacts_; }
    // The overview of this window.
    WindowOverview& overview() const { return *overview_; }

    // Window identity and the registry.
    std::weak_ptr<WindowRegistry> windows;

    // How the window opens a link it was clicked on (a LinkOpener of the desktop); replaceable.
    std::function<void(const QUrl&)> openLink;

    // The tab strip: its group selection, clicks and tooltips.
    WindowTabs& tabs() const { return *tabs_; }

    // New session (KestrowUI/NewSession/WindowNewSession; the window's answers in
    // AppModelNewSessionWindow).
    WindowNewSession& newSession() { return *newSession_; }
    const WindowNewSession& newSession() const { return *newSession_; }
    const std::shared_ptr<UserProjects> userProjects;
    // Shells beside the session (their model; the window's hosts reach them in AppModel+Shells.cpp).
    ShellsModel& shells() { return *shells_; }
    const ShellsModel& shells() const { return *shells_; }

    // The panes: the session list's showing, keyboard ask and width (KestrowUI/Window/WindowPanes).
    WindowPanes& panes() { return panes_; }
    const WindowPanes& panes() const { return panes_; }

    // What the menu bar offers for this window (KestrowUI/Windows/MenuStateModel.h).
    MenuStateModel& menus() const { return *menus_; }

    // The text size shared by terminals and editors, and the small terminal actions
    // (KestrowUI/WindowSessions/TerminalActions.h; wired in AppModel+Terminal.cpp).
    TerminalActions& terminalActions() const { return *terminal_; }

    // The summaries the window knows for a key, and the list's selected sessions.
    SessionLookup& sessionLookup() const { return *lookup_; }

    // Following the session list and the runner (KestrowUI/WindowSessions/SessionListFollowing.h;
    // wired in AppModel+ListFollowing.cpp).
    SessionListFollowing& listFollowing() const { return *listFollowing_; }

    // The session list: its pins, names and tags, its folds and tiers.
    WindowSessionList& sessionList() const { return *sessionList_; }

    // Terminal links, mentions, find in project and drops onto terminals.
    TerminalLinks& terminalLinks() const { return *terminalLinks_; }

    // Git following of the front session (KestrowUI/Window/GitFollowing.h).
    GitFollowing& gitFollowing() const { return *gitFollowing_; }

    // Idle fade of open sessions (KestrowUI/WindowSessions/IdleFading.h).
    IdleFading& idleFading() const { return *idleFading_; }

    // The notices at the top of the workspace (KestrowUI/Window/WindowNotices).
    WindowNotices& notices() { return *notices_; }
    const WindowNotices& notices() const { return *notices_; }

    // Terminal themes of sessions (KestrowUI/WindowSessions/SessionThemes.h).
    SessionThemes& sessionThemes() const { return *sessionThemes_; }
    // Edits of stored sessions, and the rename and locate questions
    // (KestrowUI/WindowSessions/SessionEdits.h).
    SessionEdits& sessionEdits() const { return *edits_; }

    // Stopping sessions, the question before and the notice after (KestrowUI/WindowSessions/SessionStops.h;
    // wired in AppModel+Stopping.cpp).
    SessionStops& sessionStops() const { return *stops_; }

    // The files panel following the front session (KestrowUI/WindowSessions/FrontFiles.h).
    FrontFiles& frontFiles() const { return *frontFiles_; }

    // Whether the store holds the conversation of a session whose program ended
    // (KestrowUI/WindowSessions/StoredConversations.h).
    StoredConversations& storedConversations() const { return *storedConversations_; }
    // Restarting sessions (KestrowUI/WindowSessions/SessionRestarts.h; wired in AppModel+Restart.cpp).
    SessionRestarts& sessionRestarts() const { return *restarts_; }

    // The front session's artifacts (KestrowUI/Window/FrontArtifactsModel.h).
    FrontArtifactsModel& frontArtifacts() const { return *frontArtifacts_; }

    // Starting sessions (KestrowUI/WindowSessions/SessionStarts.h; wired in AppModel+Starting.cpp).
    SessionStarts& sessionStarts() const { return *starts_; }

    // The welcome (KestrowUI/Settings/WelcomeModel.h); the menu bar's item raises its sheet.
    WelcomeModel& welcome() const { return *welcome_; }

    // Resuming sessions, and the answers to the launch guard's questions
    // (KestrowUI/WindowSessions/SessionResumes.h; wired in AppModel+Resuming.cpp).
    SessionResumes& sessionResumes() const { return *resumes_; }

    // User projects in the window: their sheets, questions, edits and undo steps, and the folds
    // of the list's Projects section.
    ProjectsModel& projects() { return projects_; }
    const ProjectsModel& projects() const { return projects_; }

private:
    // Made after the list it reads.
    const std::shared_ptr<SessionLookup> lookup_;
    const std::shared_ptr<GitFollowing> gitFollowing_;

    const std::shared_ptr<AppModelSessionRowFacts> rowFacts_;
    const std::shared_ptr<WindowSwitcher> switcher_;
    const std::shared_ptr<WindowOverview> overview_;
    // Both made after the files workspace they drive, and so dropped before it.
    const std::shared_ptr<TerminalLinks> terminalLinks_;
    const std::shared_ptr<FrontFiles> frontFiles_;
    explicit AppModel(Services services);
    void installHooks();
    // Gives the window's sessions what they tell the window (AppModel+Tabs.cpp).
    void wireSessions();
    // What the resumes, restarts and stops tell the window (AppModel+Resuming.cpp,
    // AppModel+Restart.cpp, AppModel+Stopping.cpp); called by wireSessions.
    void wireResumes();
    void wireRestarts();
    void wireStops();
    // What the restore asks of the window (AppModel+WindowState.cpp).
    void wireRestore();
    // Makes the following of the list once the restore is made, and tells it of the other windows.
    void wireListFollowing();
    // What the machines ask of the window (AppModel+Machines.cpp).
    void wireMachines();

    const std::shared_ptr<SessionThemes> sessionThemes_;
    const std::shared_ptr<IdleFading> idleFading_;
    const std::shared_ptr<WelcomeModel> welcome_;
    // The facts the menu state is built from; made before it.
    const std::unique_ptr<AppModelMenuFacts> menuFacts_;
    const std::unique_ptr<AppModelMenuBarHost> menuBar_ = std::make_unique<AppModelMenuBarHost>(*this);
    const std::unique_ptr<AppModelRootViewHost> rootView_ = std::make_unique<AppModelRootViewHost>(*this);
    const std::unique_ptr<AppModelSessionSheetsHost> sheets_ = std::make_unique<AppModelSessionSheetsHost>(*this);
    const std::unique_ptr<AppModelRegistryView> registryView_ = std::make_unique<AppModelRegistryView>(*this);
    const std::shared_ptr<MenuStateModel> menus_;
    const std::shared_ptr<SessionPreviewModel> preview_;
    const std::shared_ptr<FrontArtifactsModel> frontArtifacts_;
    ProjectsModel projects_;
    std::shared_ptr<ShellsModel> shells_;
    void wireShells();
    // Made before the new-session model, which is given it.
    const std::unique_ptr<AppModelNewSessionWindow> newSessionWindow_ = std::make_unique<AppModelNewSessionWindow>(*this);
    const std::shared_ptr<WindowNewSession> newSession_;
    const std::shared_ptr<SessionStarts> starts_;
    void wireStarts();
    const std::shared_ptr<WindowSessionList> sessionList_;
    const std::shared_ptr<WindowTabs> tabs_;
    // Made with the model: its timers are declared above.
    const std::shared_ptr<WindowFrame> frame_ = std::make_shared<WindowFrame>(timers);
    WindowPanes panes_;
    const std::shared_ptr<WindowNotices> notices_;
};

}  // namespace kestrow
