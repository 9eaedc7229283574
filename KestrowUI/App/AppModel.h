#pragma once

#include "KestrowModel/ConversationTurns.h"
#include "KestrowModel/DayCalendar.h"
#include "KestrowModel/IdleFade.h"
#include "KestrowModel/ListTier.h"
#include "KestrowModel/ExecutionID.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowModel/MachineID.h"
#include "KestrowModel/ProjectKey.h"
#include "KestrowModel/QueuedPrompt.h"
#include "KestrowModel/SessionKey.h"
#include "KestrowModel/SessionStore.h"
#include "KestrowModel/SessionSummary.h"
#include "KestrowModel/WallClock.h"
#include "KestrowUI/App/WindowState.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/Observable.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Files/WorkspaceFiles.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Runner/StopNotices.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Sessions/ProjectGroup.h"
#include "KestrowUI/Sessions/SessionBrowserModel.h"
#include "KestrowUI/Sessions/SessionStatusWording.h"
#include "KestrowUI/Windows/WindowID.h"

#include <QCoro/QCoroTask>

#include <QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrow {

class AppSettings;
class FileServices;
class IndexStatus;
class TranscriptReader;
class MachinesModel;
class WindowRegistry;

// The model of one main window: its front session and order of tabs, its session list, panes
// and questions, and the saving and restoring of all that. Made by the window registry, one per
// window, and shared with the tasks and hooks it starts, which hold it weakly. Main thread only.
//
// The operations of each concern live in AppModel+<Concern>.cpp.
class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    enum class OverviewCardSize { small, medium, large, larger, largest };

    // The person's choice of an expanded session list, with whether tabs were open then.
    struct SessionListFold {
        bool isExpanded = false;
        bool withSessionsOpen = false;
        bool operator==(const SessionListFold&) const = default;
    };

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
        // The list's settings (folds, fade); without them folding counts as on, fading as off.
        std::shared_ptr<AppSettings> settings{};
        // Whether the first index pass has settled; without it the model treats it as settled.
        std::shared_ptr<IndexStatus> indexStatus{};
    };

    static constexpr int numberedTabs = 9;
    static constexpr std::chrono::milliseconds saveDelay{400};
    static inline const std::string windowStateKey = "window";

    // Builds the model and installs its hooks on the shared objects.
    static std::shared_ptr<AppModel> make(Services services);
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;
    ~AppModel();

    // Starts the browsers and the shared services the window needs, and the restore.
    void start();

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
    const std::shared_ptr<AppSettings> settings;
    const std::shared_ptr<IndexStatus> indexStatus;
    // The notice after a stop, shown by the window's StopNoticeView.
    const std::shared_ptr<StopNotices> stopNotices;
    WorkspaceFiles files;
    SessionBrowserModel browser;
    SessionBrowserModel projectMembers;
    SessionBrowserModel archivedProbe;

    // Window identity and the registry.
    std::weak_ptr<WindowRegistry> windows;
    Observable<std::optional<WindowID>> windowToRaise;
    bool isWindowVisible = true;
    std::optional<WindowID> placeTaken;

    // How the window opens a link it was clicked on (a LinkOpener of the desktop); replaceable.
    std::function<void(const QUrl&)> openLink;

    // Tabs and the front session.
    std::optional<SessionKey> handingOver;
    const std::optional<SessionSummary>& openSession() const { return openSession_.get(); }
    // Stores the front session (notifying only on a change) and then handles the change.
    void setOpenSession(std::optional<SessionSummary> session);
    Observable<std::set<SessionKey>> listSelection;
    Observable<std::set<SessionKey>> tabSelection;
    std::optional<SessionKey> tabSelectionAnchor;
    Observable<std::optional<SessionKey>> terminalToFocus;
    Observable<std::vector<SessionKey>> useOrder;
    Observable<std::optional<std::set<SessionKey>>> rowKeysSeen;
    // A fold of conversation threads is under way, and another was asked for meanwhile.
    Observable<bool> folding;
    Observable<bool> foldAgain;
    // Launch keys whose binding to their conversation is under way.
    std::set<SessionKey> binding;
    Observable<std::optional<SessionKey>> revealTarget;

    // A pin or unpin shown before the store confirms it: settlesAt is absent while the write is
    // under way, then the time after which the store's own value is shown again.
    struct PendingPin {
        bool pinned = false;
        std::optional<Date> settlesAt{};
        // Which pin write entered it, so that an older write never settles a newer one's entry.
        std::uint64_t writer = 0;
        bool operator==(const PendingPin&) const = default;
    };
    std::map<SessionKey, PendingPin> pendingPins;
    static constexpr std::chrono::seconds pinSettleDelay{2};

    // Overview navigation.
    Observable<bool> overviewAsked;
    Observable<OverviewCardSize> overviewCardSize{OverviewCardSize::medium};
    Observable<std::optional<SessionSummary>> overviewReturn;
    bool overviewReturnWasListed = false;

    // Sidebar, panes and sheets.
    Observable<bool> sidebarVisible{true};
    Observable<double> sidebarWidth{320.0};
    Observable<bool> switcherVisible;
    Observable<std::optional<KestrowError>> launchFailure;

    // Shells beside the session.
    Observable<WorkspaceFiles::Placement> shellPlacement{WorkspaceFiles::Placement::below};
    Observable<double> shellFraction{0.4};

    // Foreign views.
    std::set<SessionKey> foreignViewsAwaitingMachine;

    // Folds of the session list.
    Observable<std::map<ProjectKey, bool>> groupFolds;
    Observable<std::set<ProjectKey>> openEarlier;
    Observable<std::optional<bool>> earlierProjectsOpen;
    Observable<bool> earlierFoldsTouched;
    // Notifies on every choice, equal or not.
    ObservableAlways<std::optional<SessionListFold>> sessionListFold;
    Observable<bool> isProjectsExpanded{true};
    Observable<bool> foldsTouched;
    bool settleOnNextRows = false;

    // Saving and restoring.
    Observable<std::optional<WindowState>> pendingState;
    Observable<bool> hasRestored;
    Observable<bool> isRestoring;
    Observable<bool> saveHeldOff;
    Observable<bool> filterTouched;
    Observable<bool> fontSizeTouched;
    Observable<bool> sidebarWidthTouched;
    Observable<bool> sidebarVisibleTouched;
    Observable<bool> overviewCardSizeTouched;

    // Preview (AppModel+Preview.cpp).
    Observable<std::vector<ConversationTurn>> preview;
    Observable<std::vector<QueuedPrompt>> queuedPrompts;
    Observable<std::optional<SessionKey>> previewedSession;
    Observable<bool> isLoadingPreview;
    Observable<std::optional<MachineID>> previewAwaitingCopy;
    // Whether the session is shown by its terminal rather than by a preview.
    bool hasTerminal(const SessionSummary& summary) const;

    // Window frame and panes (AppModel+Frame.cpp), in points.
    static constexpr double defaultSidebarWidth = 320;
    static constexpr double narrowestSidebar = 220;
    static constexpr double widestSidebar = 720;
    static constexpr double workspaceMinimumWidth = 480;
    static constexpr double windowMinimumHeight = 400;
    static constexpr double shellsBesideWidth = 280;
    // The least width of the window's content for the columns it shows.
    double minimumWindowWidth() const;
    // The width at which the session list is drawn in a window this wide.
    double sidebarWidthInWindow(double windowWidth) const;
    // The person set the list's width: kept within what the window leaves it and the list's range.
    void setSidebarWidth(double width, double windowWidth);
    Observable<std::optional<std::string>> frameToRestore;
    Observable<bool> placementKnown;
    Observable<std::optional<std::string>> frame;

    // The text size shared by terminals and editors.
    double terminalFontSize() const;
    void setTerminalFontSize(double size);

    // The saved record (AppModel+WindowState.cpp).
    static std::string stateKey(const WindowID& window);
    WindowState currentWindowState() const;
    std::optional<WindowState::Unended> unendedEntry(const SessionSummary& summary) const;
    bool isForeignView(const SessionSummary& summary) const;

    // Saving (AppModel+Saving.cpp).
    void saveWindowState();
    static QCoro::Task<> write(WindowState state, std::string key, std::shared_ptr<SessionStore> store);
    void flushWindowState();
    void discardWindowState();
    QCoro::Task<> saveForQuit();
    // Whether closing the window removes its row.
    bool closingForGood() const;
    // Tears the window's model down when its window closes.
    void stopWindow();
    void stop();

    // Restoring (AppModel+Restore.cpp).
    QCoro::Task<> restore();
    QCoro::Task<std::optional<WindowState>> savedState(std::string key);
    void applyWindowSettings(const WindowState& state);
    void restoreShellLayout(const std::optional<WindowState::ShellLayout>& layout);
    QCoro::Task<std::optional<SessionSummary>> restorableSummary(SessionKey key);
    QCoro::Task<> restoreFront(std::optional<std::string> savedKey, std::vector<SessionSummary> restored);
    QCoro::Task<> listShellTabs();
    void awaitServers(const std::vector<SessionSummary>& summaries);
    bool canTellProcessIsGone(const SessionSummary& summary, const std::optional<ExecutionID>& execution) const;

    // Tabs (AppModel+Tabs.cpp).
    void open(const SessionSummary& summary, bool recordingOpen);
    // Opens the session of a key, looked up in the window, else in the store.
    void open(const SessionKey& key, bool collapsingSidebar);
    void close(const SessionSummary& summary);
    void relinquish(const SessionKey& key, const std::set<SessionKey>& avoiding);
    void pruneIfClosed(const SessionKey& key);
    void listForShell(const SessionSummary& summary);
    void reveal(const SessionSummary& summary);
    std::optional<SessionSummary> mostRecentlyUsed(const std::set<SessionKey>& avoiding) const;
    bool isListable(const SessionSummary& summary) const;
    void putAway(const SessionKey& key, const SessionKey& releasing);
    void drop(const SessionKey& key, const SessionKey& releasing);
    void releaseIfEnded(const SessionKey& key);
    void loadPreview(const SessionSummary& summary);
    void showPreviewForOpenSession();
    void clearTabSelection() {
        tabSelection.set({});
        tabSelectionAnchor.reset();
    }
    void setSidebarVisible(bool visible);

    // Which window holds a session (AppModel+Holding.cpp).
    bool holds(const SessionKey& key) const;
    bool isHeldElsewhere(const SessionKey& key) const;
    bool claimedElsewhere(const SessionKey& key);
    void takeKeyboard(const SessionKey& key);
    std::optional<SessionSummary> listedEntry(const SessionSummary& summary) const;
    std::optional<SessionSummary> session(const SessionKey& key) const;
    static SessionSummary summary(const SessionRunner::Running& running);
    bool isRunning(const SessionSummary& summary) const;
    void setSessionListExpanded(bool expanded);
    std::optional<SessionKey> runningKey(const SessionSummary& summary) const;
    // The key of the first summary that stands for a live session.
    static std::optional<SessionKey> listedTab(
        const SessionRunner::Running& running, const std::vector<SessionSummary>& among,
        const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving);
    static bool row(const SessionSummary& row, const SessionRunner::Running& running,
                    const std::function<std::optional<SessionKey>(const SessionSummary&)>& resolving);

    // Following the session list (AppModel+Reconcile.cpp).
    void reconcile(const std::vector<SessionSummary>& rows);
    void refresh(const SessionSummary& summary);
    void replaceTab(const std::vector<SessionKey>& oldKeys, const SessionSummary& summary);
    void settleLostMarks();
    void frontsFollowTheirTabs();
    void frontFollowsItsTab();
    void follow(const SessionKey& old, const SessionSummary& summary);
    void listRunningSessions();
    void listRecorded(const SessionRunner::Running& running);
    bool stands(const SessionRunner::Running& running) const;
    bool isShowing(const SessionKey& execution) const;

    // Launched and hosted sessions, pending pins (AppModel+Binding.cpp).
    void bindLaunchedTabs();
    QCoro::Task<> bind(SessionKey launchKey, std::vector<SessionKey> threads);
    void hostedSurveyed();
    SessionSummary overlayPendingPin(const SessionSummary& summary);
    // Shows the pin at once and writes it; every end of the write settles or removes the entries.
    void writePins(bool pinned, const std::vector<SessionKey>& keys);

    // List tiers (AppModel+ListTiers.cpp): which sessions are current and which fold under
    // "Earlier", settled at a few moments and kept between them so rows do not jump.
    struct SettledTiers {
        std::unordered_set<ActivityThread> current{};
        std::unordered_set<ActivityThread> seen{};
        std::optional<Date> recentSince{};
        bool operator==(const SettledTiers&) const = default;
    };
    Observable<std::optional<SettledTiers>> settledTiers;
    UITask tierSettle;
    std::uint64_t tierGeneration = 0;
    DayCalendar tierCalendar = DayCalendar::current();
    Duration tierFollowDelay = std::chrono::milliseconds(500);
    bool foldsEarlier() const;
    ListTier tier(const SessionSummary& session) const;
    void settleTiers(Duration after);
    void applyTiers(const ListActivity& activity);
    void tiersSawRows();
    void listCameIntoView();
    // Queues the first settle for the moment the first index pass settles.
    void settleTiersOnceIndexed();
    bool isLive(const SessionSummary& session) const;

    // List layout and Earlier folds (AppModel+EarlierFolds.cpp).
    struct TieredGroup {
        ProjectGroup shown;
        ProjectGroup whole;
        std::vector<SessionSummary> current{};
        std::vector<SessionSummary> earlier{};
        bool operator==(const TieredGroup&) const = default;
    };
    struct ListLayout {
        std::vector<TieredGroup> current{};
        std::vector<ProjectGroup> dormant{};
        bool operator==(const ListLayout&) const = default;
    };
    enum class EarlierOpenPlace { list, switcher };
    static std::string rawValue(EarlierOpenPlace place);
    static std::optional<EarlierOpenPlace> earlierOpenPlace(std::string_view rawValue);
    Observable<std::set<ProjectKey>> earlierOpenedByNavigation;
    Observable<bool> earlierProjectsOpenedByNavigation;
    ListLayout listLayout() const;
    std::vector<ProjectGroup> drawnGroups(const ListLayout& layout) const;
    std::string projectListTitle() const;
    bool isEarlierOpen(const ProjectKey& group) const;
    bool isEarlierProjectsOpen() const;
    bool listFoldsSomething() const;
    static std::string earlierHelp(int count);
    static std::string earlierProjectsHelp(int count);
    std::optional<ShownState> liveMark(const std::vector<SessionSummary>& among) const;
    void setEarlierOpen(bool open, const ProjectKey& group);
    void setEveryEarlierOpen(bool open);
    void setEarlierProjectsOpen(bool open);
    void uncoverInList(const std::optional<SessionSummary>& session);
    void noteOpen(const SessionSummary& session, EarlierOpenPlace from) const;

    // Idle fade of open sessions (AppModel+IdleFade.cpp).
    bool fadesIdleSessions() const;
    Date lastUse(const SessionSummary& session) const;
    bool isInVisibleFront(const SessionSummary& session) const;
    IdleFade idleFade(const SessionSummary& session, Date now) const;
    std::optional<std::string> idleNote(const SessionSummary& session, Date now) const;

    // Tab selection and grid targets (AppModel+Grid.cpp).
    enum class TabClick { open, toggle, extend };
    void clickTab(const SessionSummary& tab, TabClick click);
    bool isTabSelected(const SessionSummary& tab) const { return tabSelection.get().contains(tab.key); }
    std::vector<SessionSummary> selectedTabs() const;
    std::vector<SessionSummary> gridTargets(const SessionSummary& tab) const;
    std::vector<SessionSummary> gridTargetsForMenu() const;

    // Conversation threads (AppModel+Threads.cpp).
    void followThreads(const std::vector<SessionSummary>& rows);
    void foldThreads();
    QCoro::Task<> foldListedThreads();

private:
    explicit AppModel(Services services);
    void installHooks();
    void handleFrontChange(const std::optional<SessionSummary>& old);
    QCoro::Task<> chooseTabs(const WindowState& state, std::vector<SessionSummary>& restored,
                             std::map<SessionKey, OpenSessions::LostProcess>& lost,
                             std::vector<SessionSummary>& awaiting);

    // Writes the record; after a failed restore, with the tabs of the stored record kept.
    QCoro::Task<> writeOwnRecord(WindowState state);
    static QCoro::Task<> writeKeepingStoredTabs(WindowState state, std::string key, std::shared_ptr<SessionStore> store);

    Observable<std::optional<SessionSummary>> openSession_;
    // The restore could not read what it needed, so the stored tabs were never seen this run.
    bool restoreFailed_ = false;
    UITask stateSaver_;
    UITask restoreTask_;
    UITask foldTask_;
    UITask previewTask_;
    std::uint64_t pinWrites_ = 0;
};

// Starts a main-thread task that is neither kept by its starter nor cancelled by it: writes that
// must finish although the model that asked for them goes.
void detachUITask(UITask task);

}  // namespace kestrow
