/*
 * Builds one window's model out of many smaller parts and connects them. The helpers at the top
 * supply defaults for absent services and wrap the model or the runner in sets of callbacks, so
 * that parts reach the window through hooks. The constructor creates the parts, make() wires what
 * needs a finished, shared model, and start() sets the lists, the machines, the runner and the
 * restore going. The parts share the open sessions, the store and the runner. Events flow back
 * through the hooks set in installHooks, many of which end in saving the window's record.
 */
#include "KestrowUI/App/AppModel.h"
#include "KestrowUI/App/AppModelMachineRemovals.h"

#include "KestrowCore/Files/LocalSubfolders.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Sessions/IndexStatus.h"

#include "KestrowUI/Common/LinkOpener.h"

#include <QObject>

#include <algorithm>
#include <list>

namespace kestrow {

namespace {

// One shape for the three observed lists, which differ only in these arguments. The sidebar's list
// passes no limit and leaves archived sessions out; the probe asks for archived sessions alone
// with a limit of 1, which is enough to tell whether there are any.
SessionFilter listFilter(bool userProjectMembers, bool showArchived, bool archivedOnly, std::optional<int> limit) {
    SessionFilter filter;
    filter.userProjectMembers = userProjectMembers;
    filter.showArchived = showArchived;
    filter.archivedOnly = archivedOnly;
    filter.sort = SessionFilter::Sort::lastActivity;
    filter.pinnedFirst = true;
    filter.limit = limit;
    return filter;
}

// A caller that passes an instance shares it with this model; otherwise the model gets one of its
// own over the same store and timers.
std::shared_ptr<UserProjects> projectsOrNew(std::shared_ptr<UserProjects> given, const std::shared_ptr<SessionStore>& store,
                                            const std::shared_ptr<AwaitableClock>& timers) {
    return given ? std::move(given) : std::make_shared<UserProjects>(store, timers);
}

std::shared_ptr<SubfolderReading> foldersOrNew(std::shared_ptr<SubfolderReading> given) {
    return given ? std::move(given) : std::make_shared<LocalSubfolders>(std::chrono::seconds(1));
}

// An account without a known home folder falls back to the root, so the switcher has a folder to
// start from in any case.
std::filesystem::path userHome() { return UserAccount::homeFolder().value_or(std::filesystem::path("/")); }

std::shared_ptr<FileServices> servicesOrNew(std::shared_ptr<FileServices> given) {
    return given ? std::move(given) : std::make_shared<FileServices>();
}

// What the window's projects read of its list and ask of the window; the projects model is a
// member of the window's model, so the hooks never outlive it.
ProjectsModel::Window projectsWindow(AppModel& model) {
    // The constructor calls this while the model is still being built, so the hooks may be stored
    // but not called yet: members such as the session list may not exist at that point. The same
    // holds for the other window helpers below that take the model.
    ProjectsModel::Window window;
    window.projectMembers = [&model]() -> const SessionList& { return model.projectMembers.rows(); };
    window.listFilter = [&model]() -> const SessionFilter& { return model.browser.filter(); };
    window.listedGroups = [&model]() -> const std::vector<ProjectGroup>& { return model.browser.groups(); };
    window.tier = [&model](const SessionSummary& session) { return model.sessionList().tier(session); };
    window.showFailure = [&model](const KestrowError& failure) { model.notices().launchFailure.set(failure); };
    // The list is expanded first and the row uncovered last, after the session has been revealed,
    // so that the row is there to be seen.
    window.showSession = [&model](const SessionSummary& session) {
        model.sessionList().setSessionListExpanded(true);
        model.windowSessions().reveal(session);
        model.sessionList().uncoverInList(session);
    };
    window.folderChooser = [&model] { return model.sessionEdits().folderChooser; };
    return window;
}

// The welcome reads the list through the window; the model outlives neither.
WelcomeModel::Window welcomeWindow(AppModel& model) {
    WelcomeModel::Window window;
    window.rows = [&model]() -> const SessionList& { return model.browser.rows(); };
    window.groups = [&model]() -> const std::vector<ProjectGroup>& { return model.browser.groups(); };
    // Copies the groups as the list currently shows them, which can differ from the browser's own
    // groups returned by the hook above.
    window.shownGroups = [&model] {
        std::vector<ProjectGroup> groups;
        for (const auto& tiered : model.sessionList().listLayout().current) groups.push_back(tiered.shown);
        return groups;
    };
    window.indexHasSettled = [&model] { return IndexStatus::hasSettled(model.indexStatus.get()); };
    window.isSidebarVisible = [&model] { return model.panes().sidebarVisible.get(); };
    window.waitsForList = [&model] { return model.sessionList().waitsForFirstDrawing(); };
    // No folder is given, which leaves the choice of folder to the resume itself.
    window.resume = [&model](const SessionSummary& session) { model.sessionResumes().resume(session, std::nullopt); };
    window.showNewSession = [&model] { model.newSession().showNewSession(std::nullopt); };
    window.openLink = [&model](const QUrl& link) {
        // The link hook is set in installHooks, after this window is made; until then it is empty
        // and calling it would throw.
        if (model.openLink) model.openLink(link);
    };
    return window;
}

// A coroutine of its own, so that what it uses lives in its frame rather than in a caller's closure.
QCoro::Task<> forgetEndedProgram(std::shared_ptr<SessionRunner> runner, SessionKey key) {
    // A program that is still running, or one the runner has no record of, is left alone. The
    // arguments are taken by value because a reference could dangle once the coroutine suspends.
    if (auto entry = runner->runningRecord(key); entry && entry->hasEnded()) {
        auto forgetting = runner->forget(key);
        co_await std::move(forgetting);
    }
}

// Views a copy running in the person's tmux here; another computer's session seen here is a use
// of the machines, as its shells and files are.
QCoro::Task<std::optional<SessionKey>> viewHere(std::shared_ptr<SessionRunner> runner, SessionSummary summary,
                                                std::string target, ProcessRef process,
                                                std::optional<ExternalSessionPrompt::Action::Stoppable> proof) {
    // Read before the summary is moved into the call below; afterwards its machine could no longer
    // be relied on.
    const bool machines = summary.machine().has_value();
    auto viewing = runner->openHere(std::move(summary), std::move(target), std::move(process), std::move(proof));
    auto key = co_await std::move(viewing);
    // Counted only when a view was really opened and the session belongs to another computer. The
    // counters are held weakly, so without them the view still opens and simply goes uncounted.
    if (key && machines) {
        if (auto counters = runner->usage.lock()) counters->record(UsageWeek::Event::used(UsageWeek::Feature::machine));
    }
    co_return key;
}

// The runner's part in the window's resumes; none without a runner.
std::optional<SessionResumes::Launches> resumeLaunches(const std::shared_ptr<SessionRunner>& runner) {
    // An absent value tells the resumes that nothing can be launched, which spares every hook
    // below a check for a missing runner.
    if (!runner) return std::nullopt;
    using Folder = SessionResumes::Folder;
    SessionResumes::Launches launches;
    // Each of these hooks holds the runner by shared pointer, so it stays alive as long as the
    // resumes keep them. The arguments are taken by value and moved on, which leaves a launch that
    // suspends with data of its own.
    launches.check = [runner](SessionSummary summary, Folder folder) {
        return runner->launchGuard(std::move(summary), std::move(folder));
    };
    launches.resume = [runner](SessionSummary summary, Folder folder) {
        return runner->resume(std::move(summary), std::move(folder));
    };
    launches.resumeAlongside = [runner](SessionSummary summary, Folder folder) {
        return runner->resumeAlongside(std::move(summary), std::move(folder));
    };
    launches.takeOver = [runner](SessionSummary summary, Folder folder,
                                 std::vector<ExternalSessionPrompt::Action::Stoppable> stopping) {
        return runner->takeOver(std::move(summary), std::move(folder), std::move(stopping));
    };
    launches.heldKey = [runner](const SessionSummary& summary) { return runner->heldKey(summary); };
    launches.forgetIfEnded = [runner](SessionKey key) { return forgetEndedProgram(runner, std::move(key)); };
    launches.openHere = [runner](SessionSummary summary, std::string target, ProcessRef process,
                                 std::optional<ExternalSessionPrompt::Action::Stoppable> proof) {
        return viewHere(runner, std::move(summary), std::move(target), std::move(process), std::move(proof));
    };
    return launches;
}

// The facts point into the runner instead of owning it, so they must not be used after it is gone.
// The model holds the runner itself, beside the welcome that gets these pointers.
std::optional<WelcomeModel::Runner> welcomeRunner(const std::shared_ptr<SessionRunner>& runner) {
    if (!runner) return std::nullopt;
    WelcomeModel::Runner facts;
    facts.availability = &runner->availability;
    facts.updating = &runner->updating;
    facts.hostingNotice = &runner->hostingNotice;
    SessionRunner* held = runner.get();
    facts.holdsSessions = [held] { return !held->running.get().empty(); };
    // A blocked session is refused first. After that, a session this runner has is accepted even
    // when it also runs elsewhere; one that runs only elsewhere is refused, and one that runs
    // nowhere is accepted.
    facts.resumesHere = [held](const SessionSummary& row) {
        if (held->resumeBlockedReason(row)) return false;
        return held->runningKey(row) || !held->runningElsewhere.get().contains(row);
    };
    return facts;
}

// What the list reads of the runner; none without one.
WindowSessionList::Running sessionListRunning(const std::shared_ptr<SessionRunner>& runner) {
    // Without a runner the hooks stay empty, so whoever uses them has to test them before calling.
    WindowSessionList::Running running;
    if (!runner) return running;
    running.here = [runner](const SessionSummary& summary) { return runner->runningKey(summary).has_value(); };
    running.elsewhere = [runner](const SessionSummary& summary) { return runner->runningElsewhere.get().contains(summary); };
    running.anyElsewhere = [runner] { return !runner->runningElsewhere.get().identities.empty(); };
    // Records of ended programs stay in the map until they are forgotten, so its size would be too
    // high: three records of which one has ended give 2.
    running.total = [runner] {
        const auto& all = runner->running.get();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [](const auto& entry) { return !entry.second.hasEnded(); }));
    };
    return running;
}

// The list reaches the window that owns it through these.
WindowSessionList::Window sessionListWindow(AppModel& model) {
    // Gathers what the list needs from the rest of the window. Writes go through the window's own
    // sessions, edits and saving, so the list changes no other part's state behind its back.
    WindowSessionList::Window window;
    // Gives the caller a share in the model without showing its type, to keep the window alive
    // while work is under way. It needs a model already owned by a shared pointer, and would throw
    // if called from the constructor.
    window.hold = [&model] { return std::shared_ptr<const void>(model.shared_from_this()); };
    window.front = [&model]() -> const std::optional<SessionSummary>& { return model.windowSessions().openSession(); };
    window.setFront = [&model](std::optional<SessionSummary> session) { model.windowSessions().setOpenSession(std::move(session)); };
    window.listedEntry = [&model](const SessionSummary& summary) { return model.windowSessions().listedEntry(summary); };
    // The new key takes the old one's place, so the order of use is kept: A, B, C with B replaced
    // by D gives A, D, C.
    window.replaceInUseOrder = [&model](const SessionKey& old, const SessionKey& replacement) {
        model.windowSessions().useOrder.modify([&](std::vector<SessionKey>& order) { std::replace(order.begin(), order.end(), old, replacement); });
    };
    window.pruneIfClosed = [&model](const SessionKey& key) { model.windowSessions().pruneIfClosed(key); };
    window.save = [&model] { model.recordSaving().save(); };
    window.holds = [&model](const SessionKey& key) { return model.windowSessions().holds(key); };
    window.refresh = [&model](const SessionSummary& summary) { model.listFollowing().refresh(summary); };
    window.showFailure = [&model](KestrowError error) { model.notices().launchFailure.set(std::move(error)); };
    window.edit = [&model](const SessionKey& key, std::function<void(SessionStore&)> write) {
        model.sessionEdits().edit(key, std::move(write));
    };
    window.closeRenameSheet = [&model] { model.sessionEdits().renamingSession.set(std::nullopt); };
    window.hasRestored = [&model] { return model.recordRestore().hasRestored.get(); };
    window.listSelection = [&model]() -> const std::set<SessionKey>& { return model.windowSessions().listSelection.get(); };
    // Revealing the session and setting the target are two steps: the first acts on the window's
    // sessions, the second leaves the key for whoever observes the target.
    window.reveal = [&model](const SessionSummary& summary) {
        model.windowSessions().reveal(summary);
        model.windowSessions().revealTarget.set(summary.key);
    };
    window.welcomeOpened = [&model](const ProjectKey& group) {
        return model.welcome().welcomeOpenedGroups.get().contains(group);
    };
    // Runs once the list's tiers have settled, since the folders the welcome opens are picked from
    // the groups as shown, and those depend on the tiers.
    window.tiersSettled = [&model] {
        model.welcome().openNewestFoldersForWelcome();
        model.welcome().recountStoredSessions();
    };
    window.showsList = [&model] { return model.panes().sidebarVisible.get(); };
    return window;
}

// The tabs read the window's front and its notes, and ask it to open and save; the tabs model is
// a member of the window's model, so the hooks never outlive it.
WindowTabs::Window tabsWindow(AppModel& model) {
    // Tabs get their notes, badges and refusals from the parts that know them, so the wording of a
    // machine's state is the same here as where the window asks those parts directly.
    WindowTabs::Window window;
    window.front = [&model]() -> const std::optional<SessionSummary>& { return model.windowSessions().openSession(); };
    window.open = [&model](const SessionSummary& session) { model.windowSessions().open(session, true); };
    window.idleNote = [&model](const SessionSummary& session, Date now) { return model.idleFading().idleNote(session, now); };
    window.connectionBoundNote = [&model](const SessionSummary& session) {
        return model.sessionMachines().connectionBoundNote(session);
    };
    window.closeRefusal = [&model](const SessionSummary& session) { return model.sessionMachines().closeRefusal(session); };
    window.stopHelp = [&model](const SessionSummary& session) -> std::optional<std::string> {
        return model.sessionMachines().stopButtonHelp(session);
    };
    window.machineBadge = [&model](const SessionSummary& session) { return model.sessionMachines().machineBadge(session.machine()); };
    window.folderName = [&model](const ProjectRef& project) { return model.browser.folderName(project); };
    window.save = [&model] { model.recordSaving().save(); };
    return window;
}

// The panes read how the files, the editor and the shells stand through the window, which owns them.
WindowPanes::Window panesWindow(AppModel& model) {
    // Tells the panes what needs room beside the terminal. The answers are read afresh on each
    // call, so the panes hold no copy that could fall behind the files or the shells.
    WindowPanes::Window window;
    window.showsFilePanel = [&model] { return model.files.isPanelVisible.get(); };
    // The placement alone is not enough: it can say beside while no editor is open, and then no
    // room is needed.
    window.showsEditorBeside = [&model] {
        return model.files.placement.get() == WorkspaceFiles::Placement::beside && model.files.editor().has_value();
    };
    // Every condition has to hold: the shells are placed beside, a session is in front, there is a
    // runner, and that session has shells. The checks on the front and the runner also guard the
    // access that follows them.
    window.showsShellsBeside = [&model] {
        const auto& front = model.windowSessions().openSession();
        return model.shells().shellPlacement.get() == WorkspaceFiles::Placement::beside && front && model.runner &&
               model.runner->shells.hasShells(front->key);
    };
    window.save = [&model] { model.recordSaving().save(); };
    return window;
}

// The notices name a machine as the window shows it; the window owns them.
WindowNotices::Window noticesWindow(AppModel& model) {
    WindowNotices::Window window;
    window.machineName = [&model](const std::optional<MachineID>& machine) {
        return model.sessionMachines().machineName(machine);
    };
    return window;
}

}  // namespace

// C++ initialises members in the order the class declares them, not in the order written here. A
// part that takes another, as the resumes take the starting state of sessions_, therefore needs
// that one declared before it. Services moved into a member must be read from that member
// afterwards, as the moved-from value may be empty. Nothing here can use a weak pointer to the
// model, since no shared pointer owns it yet; that wiring waits for make().
AppModel::AppModel(Services services)
    : windowID(std::move(services.windowID)),
      openSessions(std::move(services.openSessions)),
      store(std::move(services.store)),
      runner(std::move(services.runner)),
      machines(std::move(services.machines)),
      clock(std::move(services.clock)),
      timers(std::move(services.timers)),
      fileServices(servicesOrNew(std::move(services.fileServices))),
      transcripts(std::move(services.transcripts)),
      git(std::move(services.git)),
      settings(std::move(services.settings)),
      indexStatus(std::move(services.indexStatus)),
      stopNotices(std::make_shared<StopNotices>(timers)),
      sessions_(std::make_shared<WindowSessions>(windowID, openSessions, runner, store, clock)),
      resumes_(std::make_shared<SessionResumes>(sessions_->starting, resumeLaunches(runner))),
      restarts_(std::make_shared<SessionRestarts>(runner, store, timers, sessions_->starting, resumes_)),
      stops_(std::make_shared<SessionStops>(runner, store, openSessions, timers, stopNotices, resumes_,
                                            services.firstStop ? services.firstStop : std::make_shared<FirstStop>())),
      launchBinding_(std::make_shared<LaunchBinding>(sessions_, openSessions, runner, store, timers)),
      threads_(std::make_shared<ThreadFollowing>(sessions_, openSessions, runner, store)),
      saving_(std::make_shared<WindowRecordSaving>(windowID, store, timers)),
      opening_(std::make_shared<SessionOpening>(sessions_, resumes_, runner, timers, store)),
      foreignViews_(std::make_shared<ForeignViews>(store, runner, openSessions, sessions_)),
      terminal_(std::make_shared<TerminalActions>(fileServices, runner, sessions_)),
      edits_(std::make_shared<SessionEdits>(store)),
      storedConversations_(std::make_shared<StoredConversations>(store)),
      sessionMachines_(std::make_shared<SessionMachines>(runner, machines, openSessions, clock, timers, sessions_,
                                                         foreignViews_, stops_)),
      files(fileServices),
      browser(store, listFilter(false, false, false, std::nullopt), true),
      // Both only keep what the sidebar shows beside its rows up to date: they read after it.
      projectMembers(store, listFilter(true, true, false, std::nullopt), false, nullptr,
                     ObservationPriority::background),
      archivedProbe(store, listFilter(false, true, true, 1), false, nullptr, ObservationPriority::background),
      userProjects(projectsOrNew(std::move(services.userProjects), store, timers)),
      lookup_(std::make_shared<SessionLookup>(sessions_, browser)),
      gitFollowing_(std::make_shared<GitFollowing>(git, machines, clock)),
      rowFacts_(std::make_shared<AppModelSessionRowFacts>(*this)),
      switcher_(std::make_shared<WindowSwitcher>(store, foldersOrNew(std::move(services.switcherFolders)), userHome(),
                                                 timers, runner, machines, clock, rowFacts_)),
      overview_(std::make_shared<WindowOverview>(
          services.overview ? std::move(services.overview) : SessionOverviewModel::make(transcripts, clock, timers),
          openSessions, runner, clock)),
      terminalLinks_(std::make_shared<TerminalLinks>(files, fileServices, runner, sessions_, sessionMachines_, switcher_)),
      frontFiles_(std::make_shared<FrontFiles>(files, fileServices, sessions_)),
      sessionThemes_(std::make_shared<SessionThemes>(services.themes, runner, sessions_)),
      idleFading_(std::make_shared<IdleFading>(settings, runner, openSessions, sessions_)),
      welcome_(std::make_shared<WelcomeModel>(std::move(services.welcome), store, welcomeRunner(runner),
                                              std::move(services.phone), machines, welcomeWindow(*this))),
      menuFacts_(std::make_unique<AppModelMenuFacts>(*this)),
      menus_(std::make_shared<MenuStateModel>(*menuFacts_, files)),
      preview_(std::make_shared<SessionPreviewModel>(runner, machines, transcripts, clock, timers)),
      frontArtifacts_(std::make_shared<FrontArtifactsModel>(store, clock)),
      projects_(projectsWindow(*this), ProjectsModel::Services{store, clock, timers, userProjects, machines, services.themes}),
      newSession_(std::make_shared<WindowNewSession>(*newSessionWindow_, store, userProjects, machines, timers, runner)),
      starts_(std::make_shared<SessionStarts>(runner, store, clock, fileServices->localFiles, sessions_, newSession_,
                                              switcher_)),
      sessionList_(std::make_shared<WindowSessionList>(
          WindowSessionList::Services{store, clock, timers, openSessions, sessionListRunning(runner), settings, indexStatus},
          browser, sessionListWindow(*this))),
      tabs_(std::make_shared<WindowTabs>(windowID, openSessions, runner, clock, timers, tabsWindow(*this))),
      panes_(panesWindow(*this)),
      notices_(std::make_shared<WindowNotices>(runner, frame_, welcome_, noticesWindow(*this))) {}

AppModel::~AppModel() = default;

// The way to get a usable model: the constructor alone leaves the hooks unset. From the first line
// on a shared pointer owns the model, so weak_from_this and shared_from_this work in the steps
// that follow.
std::shared_ptr<AppModel> AppModel::make(Services services) {
    std::shared_ptr<AppModel> model(new AppModel(std::move(services)));
    // The shells first: the stops hold them.
    model->wireShells();
    model->wireRestore();
    model->wireListFollowing();
    model->wireSessions();
    // The pointer made here leads to the projects member but shares the model's own count, so
    // holding it keeps the whole model alive, and the member cannot be left dangling.
    model->projects_.shareLife(std::shared_ptr<ProjectsModel>(model, &model->projects_));
    // The frame gets a weak pointer, as the model owns the frame and a strong one would keep both
    // alive for good.
    model->frame_->window.saveWindowState = [weak = std::weak_ptr<AppModel>(model)] {
        if (auto owner = weak.lock()) owner->recordSaving().save();
    };
    model->installHooks();
    model->menus_->trackMenuState();
    // This follows installHooks, which gives the git part the hooks for the front session and its
    // activity that the tracking relies on.
    model->gitFollowing_->trackFrontActivity();
    model->wireMachines();
    return model;
}

// Fills the hooks that lead back into the window. They capture the model weakly for two reasons: a
// strong capture in a part the model owns would be a cycle that is never freed, and the runner or
// the open sessions can outlive this window. Each hook locks the pointer for the length of one
// call and does nothing, or gives a neutral answer, when the model is gone.
void AppModel::installHooks() {
    std::weak_ptr<AppModel> weak = weak_from_this();
    // A link nothing could open says so in the window, in a notice the person dismisses.
    openLink = [weak, opener = LinkOpener::system()](const QUrl& url) {
        const auto say = [weak](const std::string& failure) {
            if (auto model = weak.lock()) model->notices().linkFailure.set(failure);
        };
        opener.open(url, say);
    };
    // Links from the files take the same way as all others, so a failure ends up in the same
    // notice.
    files.openLink = [weak](const QUrl& url) {
        if (auto model = weak.lock()) model->openLink(url);
    };
    // Without the model there is no list to tell equal folder names apart, so the project's plain
    // name is used.
    switcher_->switcher().folderName = [weak](const ProjectRef& project) {
        auto model = weak.lock();
        return model ? model->browser.folderName(project) : project.displayName();
    };
    // Sessions that wrote nothing yet are found among the tabs, which every running session has.
    switcher_->switcher().shownSessions = [weak] {
        auto model = weak.lock();
        return model ? model->openSessions->sessions.get() : std::vector<SessionSummary>{};
    };
    // What the switcher may do to the window once something is picked. Opening by click and
    // opening with a resume are separate hooks, because they take different ways through the
    // session opening.
    switcher_->window = {
        .noteOpen = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->sessionList_->noteOpen(session, WindowSessionList::EarlierOpenPlace::switcher);
        },
        .revealByClick = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->opening_->revealByClick(session);
        },
        .openAndResume = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->opening_->openAndResume(session);
        },
        .showNewSession = [weak](const std::filesystem::path& folder) {
            if (auto model = weak.lock()) model->newSession_->showNewSession(folder);
        },
        .startInNewFolder = [weak](const std::filesystem::path& folder) {
            if (auto model = weak.lock()) model->starts_->startInNewFolder(folder);
        },
        .opensLinks = [weak] {
            // Lets the switcher ask beforehand whether a link could be opened at all, instead of
            // offering one that leads nowhere.
            auto model = weak.lock();
            return model && model->openLink;
        },
        .openLink = [weak](const std::string& url) {
            if (auto model = weak.lock(); model && model->openLink) model->openLink(QUrl(QString::fromStdString(url)));
        },
    };
    // The overview's view of the window. Its questions answer with nothing or false when the model
    // is gone, which reads as a window that is not visible and has no front session.
    overview_->window = {
        .front = [weak]() -> std::optional<SessionSummary> {
            auto model = weak.lock();
            return model ? model->windowSessions().openSession() : std::nullopt;
        },
        .hasNoWelcome = [weak] {
            // A missing model counts as having a welcome, so the overview does not come forward in
            // a window that is closing.
            auto model = weak.lock();
            return model && model->welcome_->welcomePane() == WelcomeModel::WelcomePane::none;
        },
        .isVisible = [weak] {
            auto model = weak.lock();
            return model && model->frame_->isShown;
        },
        .isHeldElsewhere = [weak](const SessionKey& key) {
            auto model = weak.lock();
            return model && model->windowSessions().isHeldElsewhere(key);
        },
        .listedEntry = [weak](const SessionSummary& session) -> std::optional<SessionSummary> {
            auto model = weak.lock();
            return model ? model->windowSessions().listedEntry(session) : std::nullopt;
        },
        .session = [weak](const SessionKey& key) -> std::optional<SessionSummary> {
            auto model = weak.lock();
            return model ? model->sessionLookup().session(key) : std::nullopt;
        },
        .isRunningStateUnknown = [weak](const SessionSummary& session) {
            auto model = weak.lock();
            return model && model->windowSessions().isRunningStateUnknown(session);
        },
        .machineBadge = [weak](const std::optional<MachineID>& machine) -> std::optional<MachineBadge> {
            auto model = weak.lock();
            return model ? model->sessionMachines().machineBadge(machine) : std::nullopt;
        },
        .hasStoredConversation = [weak](const SessionSummary& session) -> std::optional<bool> {
            auto model = weak.lock();
            return model ? model->storedConversations().hasStoredConversation(session) : std::nullopt;
        },
        .folderName = [weak](const ProjectRef& project) {
            auto model = weak.lock();
            return model ? model->browser.folderName(project) : project.displayName();
        },
        .copyWords = [weak](const MachineID& machine) -> std::optional<std::string> {
            auto model = weak.lock();
            // The words are copied out of the preview's answer, so the text returned does not
            // depend on the preview afterwards.
            const auto words = model ? model->sessionPreview().copyWords(machine) : std::nullopt;
            return words ? std::optional(words->text) : std::nullopt;
        },
        .hideSwitcher = [weak] {
            // Hiding is asked for only while the switcher is showing, so a closed switcher is not
            // sent through its closing steps again.
            if (auto model = weak.lock(); model && model->switcher_->switcherVisible.get()) model->switcher_->hideSwitcher();
        },
        .clearFront = [weak] {
            auto model = weak.lock();
            if (!model) return;
            // The pending focus goes first, so that no terminal is given the keyboard for a
            // session about to leave the front.
            model->windowSessions().terminalToFocus.set(std::nullopt);
            model->windowSessions().setOpenSession(std::nullopt);
            // An empty selection is left alone, so it is not written again without a change.
            if (!model->windowSessions().listSelection.get().empty()) {
                model->windowSessions().listSelection.set({});
            }
        },
        .open = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->sessions_->open(session, false);
        },
        .reveal = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->sessions_->reveal(session);
        },
        .openTab = [weak](const SessionSummary& session) {
            if (auto model = weak.lock()) model->tabs_->clickTab(session, TabClick::open);
        },
        .saveWindowState = [weak] {
            if (auto model = weak.lock()) model->recordSaving().save();
        },
    };

    // Every new list passes through here. The open sessions are reconciled with the rows first, so
    // the artifacts read next and the tiers counted last work from the state the new rows led to.
    browser.onRows = [weak](const SessionList& rows) {
        if (auto model = weak.lock()) {
            model->listFollowing_->reconcile(rows);
            model->frontArtifacts_->readFrontArtifacts();
            model->sessionList().tiersSawRows();
        }
    };
    browser.onFilterChange = [weak] {
        if (auto model = weak.lock()) {
            // The rows for the new filter arrive later through the hook above, so the list is told
            // now to settle when they do.
            model->sessionList().settleOnNextRows = true;
            // Marks the filter as changed by hand, in the way the text size is marked when one is
            // chosen.
            model->restore_->filterTouched.set(true);
            model->recordSaving().save();
        }
    };
    // The open sessions and the file services are handed in and can be shared between windows, and
    // each has a single slot for its hook. Only the primary window fills them; a second window
    // would replace the first one's hook.
    if (windowID.isPrimary()) {
        openSessions->onChange = [weak] {
            if (auto model = weak.lock()) {
                model->recordSaving().save();
                model->listFollowing_->frontsFollowTheirTabs();
            }
        };
        fileServices->onTextSizeChange = [weak] {
            if (auto model = weak.lock()) {
                model->recordSaving().save();
            }
        };
    }
    // This hook needs the terminal links alone, so it holds those weakly and not the whole model.
    files.mentionTarget = [links = std::weak_ptr<TerminalLinks>(terminalLinks_)]() -> std::optional<WorkspaceFiles::MentionTarget> {
        auto shared = links.lock();
        return shared ? shared->mentionTarget() : std::nullopt;
    };
    files.onStateChange = [weak] {
        if (auto model = weak.lock()) {
            model->recordSaving().save();
        }
    };
    files.onFocusTerminal = [weak] {
        if (auto model = weak.lock()) model->windowSessions().focusFrontTerminal();
    };
    // Counting is an extra: without a model, a runner or live counters the event is dropped and
    // the file action goes on as usual.
    files.countUsage = [weak](const UsageWeek::Event& event) {
        auto model = weak.lock();
        if (!model || !model->runner) return;
        if (auto counters = model->runner->usage.lock()) counters->record(event);
    };
    preview_->window.openSession = [weak]() -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->windowSessions().openSession() : std::nullopt;
    };
    preview_->window.selectInList = [weak](std::set<SessionKey> keys) {
        if (auto model = weak.lock()) model->windowSessions().listSelection.set(std::move(keys));
    };
    preview_->window.resume = [weak](const SessionSummary& summary, std::optional<std::filesystem::path> folder) {
        if (auto model = weak.lock()) model->sessionResumes().resume(summary, std::move(folder));
    };
    preview_->window.locateFolder = [weak](const SessionSummary& summary) {
        if (auto model = weak.lock()) model->sessionEdits().locateFolder(summary);
    };
    frontArtifacts_->window.front = [weak]() -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->windowSessions().openSession() : std::nullopt;
    };
    frontArtifacts_->window.openLink = [weak](const QUrl& url) {
        if (auto model = weak.lock(); model && model->openLink) model->openLink(url);
    };
    gitFollowing_->window.front = [weak]() -> std::optional<SessionSummary> {
        auto model = weak.lock();
        return model ? model->windowSessions().openSession() : std::nullopt;
    };
    gitFollowing_->window.activity = [weak](const SessionSummary& front) -> std::optional<ReportedActivity> {
        auto model = weak.lock();
        return model ? model->windowSessions().activity(front) : std::nullopt;
    };
    // Without timers the files keep whatever way of making a tree they already have.
    if (timers) files.makeTree = FileTreeModel::maker(timers);
    if (machines) files.followMachines(machines);

    if (!runner) {
        return;
    }
    if (machines) {
        auto linked = runner->machines.lock();
        // The runner's link is weak and may be empty or point to another instance; it is written
        // only when it differs from this model's machines.
        if (linked != machines) {
            runner->machines = machines;
        }
    }
    // A filled isHeld serves as the sign that another model has set the runner's hooks. A later
    // window that is not primary stops here, while the primary one goes on and takes the hooks
    // over. The hook for replaced keys at the end is skipped along with them.
    if (runner->isHeld && !windowID.isPrimary()) {
        return;  // the runner's hooks stay with the model that set them
    }
    runner->isHeld = [weak](const SessionRunner::Running& running) {
        auto model = weak.lock();
        // With the model gone nobody can say whether the program is still wanted, so it counts as
        // held; the other answer could let a running session go.
        if (!model) {
            return true;
        }
        return model->listFollowing_->stands(running);
    };
    // The new record is put in the list before the lost marks are settled, so a session that has
    // just been recorded can clear its own mark.
    runner->onRecorded = [weak](const SessionRunner::Running& running) {
        if (auto model = weak.lock()) {
            model->listFollowing_->listRecorded(running);
            model->windowSessions().settleLostMarks();
        }
    };
    // Writing can reveal which conversation a launch belongs to, so the launched tabs are bound to
    // theirs before the lost marks are looked at again.
    runner->onWritingChanged = [weak] {
        if (auto model = weak.lock()) {
            model->listFollowing_->bindLaunchedTabs();
            model->windowSessions().settleLostMarks();
        }
    };
    runner->onHostedSurveyed = [weak] {
        if (auto model = weak.lock()) {
            model->listFollowing_->hostedSurveyed();
        }
    };
    runner->onEnded = [weak] {
        if (auto model = weak.lock()) {
            // A launch that ended before it named its conversation is no longer starting.
            model->launchBinding_->nameStartedTabs();
            model->launchBinding_->takeStoredSummariesAfterAnEnd();
            model->recordSaving().save();
        }
    };
    runner->onQuitting = [weak]() -> QCoro::Task<> {
        // The lock lives in the coroutine's frame, so the model stays alive until the save has
        // finished, even if the window closes meanwhile.
        if (auto model = weak.lock()) {
            co_await model->recordSaving().saveForQuit();
        }
    };
    // Asks about the front of any window, not just this one. The lookup is passed along so that a
    // key can be turned into the session it stands for.
    runner->isInFront = [weak](const SessionRunner::Running& running) {
        auto model = weak.lock();
        if (!model) return false;
        return model->sessions_->isInAnyFront(running, [&](const SessionKey& key) { return model->lookup_->session(key); });
    };
    runner->onAnswered = [weak](const SessionRunner::Running& running) {
        auto model = weak.lock();
        // Tabs move on an answer only when they are ordered by activity; in any other order they
        // stay where they are.
        if (!model || !model->openSessions->ordersByActivity.get()) {
            return;
        }
        if (auto tab = model->sessions_->tabOf(running)) {
            model->openSessions->moveToTop(*tab);
        }
    };
    runner->onStopResumed = [weak](const SessionRunner::Running& running) {
        if (auto model = weak.lock()) model->sessionStops().finishResumedStop(running);
    };
    // A session can be kept on account of its shells alone, so the last one closing is a moment to
    // check whether it may be dropped.
    runner->shells.onEmptied = [weak](const SessionKey& key) {
        if (auto model = weak.lock()) {
            model->sessions_->pruneIfClosed(key);
        }
    };
    // The open sessions keep this closure, and the runner may live and die apart from them, so it
    // is captured weakly as well.
    std::weak_ptr<SessionRunner> weakRunner = runner;
    // A replaced key has to be followed wherever it is used as a name. The shells belong to the
    // runner and move even when this window is gone; the foreign views are the window's own and
    // move only with it.
    openSessions->onReplace = [weak, weakRunner](const SessionKey& old, const SessionKey& replacement) {
        if (auto shared = weakRunner.lock()) {
            shared->shells.move(old, replacement);
        }
        if (auto model = weak.lock()) {
            model->foreignViews_->moved(old, replacement);
        }
    };
}

// Sets the model going after make(), since the lists and the runner report through the hooks
// installed there. The lists start first, then the machines and the runner if there are any, then
// the restore and the welcome, which read from those.
void AppModel::start() {
    browser.start();
    projectMembers.start();
    archivedProbe.start();
    if (machines) {
        machines->start();
        // Removals are followed only where there are machines, and after these have been started.
        AppModelMachineRemovals::follow(*this);
    }
    if (runner) {
        runner->start();
    }
    restore_->start();
    welcome_->start();
    // Holds the user projects alone: the read ends on its own when the window goes first.
    detachUITask(UITask([projects = userProjects](std::stop_token) -> QCoro::Task<> { co_await projects->load(); },
                        "user projects"));
    // Comes last, when the lists it depends on have been started; the tiers themselves settle
    // later, once the index is ready.
    sessionList_->settleTiersOnceIndexed();
}

}  // namespace kestrow
