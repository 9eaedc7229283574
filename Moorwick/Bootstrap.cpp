#include "Moorwick/Bootstrap.h"

#include "KestrowUI/Overview/SessionOverviewModel.h"

#include "KestrowModel/FilePathText.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/Store/DamagedDatabase.h"
#include "KestrowCore/Store/DatabaseDamageReports.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowModel/ProcessDomain.h"
#include "KestrowModel/RemoteControlName.h"
#include "KestrowCore/Files/LocalProjectFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/Tunables/BootstrapTunables.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowModel/KestrowError.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InBackgroundWithin.h"
#include "KestrowUI/Base/ObservedChange.h"
#include "KestrowUI/Base/SettingsOpener.h"
#include "KestrowUI/Base/ModalAlert.h"
#include "KestrowUI/Base/UITask.h"
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Shells/ShellClosing.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Editor/BufferStore.h"
#include "KestrowUI/Editor/FileServices.h"
#include "KestrowUI/NewSession/ConsoleUserProjects.h"
#include "KestrowUI/Phone/PhoneConsole.h"
#include "KestrowUI/Phone/LivePhoneConsoleProcess.h"
#include "KestrowUI/Runner/RunnerPhoneConsoleSessions.h"
#include "Moorwick/BufferStoreQuitFiles.h"
#include "Moorwick/BundleRename.h"
#include "KestrowUI/Projects/UserProjects.h"
#include "KestrowUI/Runner/LauncherBadge.h"
#include "KestrowUI/Sessions/OpenSessions.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "KestrowUI/Settings/SettingsWindow.h"
#include "KestrowUI/Settings/FirstStop.h"
#include "KestrowUI/Settings/WelcomeState.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Shells/ShellThemes.h"
#include "KestrowUI/FileTree/FileTreeModel.h"
#include "KestrowUI/Themes/SystemAppearance.h"
#include "KestrowUI/Themes/ThemeModel.h"
#include "KestrowCore/Launching/InstallationUpdateCommand.h"
#include "KestrowUI/Base/ObservedRender.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "KestrowUI/Usage/InstallationUpdateModel.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "Moorwick/LaunchMetrics.h"
#include "Moorwick/QuitGuard.h"
#include "Moorwick/WindowHost.h"
#include "Moorwick/QuitUpdates.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "KestrowUI/Updates/UpdatePrompt.h"
#include "KestrowUI/Updates/UsageQuestion.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "Moorwick/RunnerQuitSessions.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <algorithm>

#include <unistd.h>

#include <system_error>
#include <utility>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Whether the prepared server runs the tmux shipped in the installed folder.
bool holdsWithBundledTmux(const TmuxServer& server, const CoreConfiguration& configuration) {
    return configuration.bundledTmuxURL() && server.executable() == *configuration.bundledTmuxURL();
}

// Whether the server holds a session of the application's (its sessions' names start "ks-"); an
// answer that could not be read counts as holding one. Blocks: workers only.
bool holdsSessions(const TmuxServer& server) {
    if (!server.isServing()) return false;
    const TmuxServer::Listing listing = server.panes();
    if (!listing.isComplete) return true;
    return std::ranges::any_of(listing.panes, [](const TmuxServer::Pane& pane) {
        return pane.session.starts_with(TmuxServer::sessionPrefix);
    });
}

// A machine's file system as the machine service holds it; none for a machine it does not know.
// A coroutine of its own, so nothing it needs lives in the caller's lambda.
QCoro::Task<std::shared_ptr<const ProjectFileSystem>> machineFiles(std::weak_ptr<RemoteMachines> machines,
                                                                   MachineID machine) {
    std::shared_ptr<const ProjectFileSystem> files;
    if (const std::shared_ptr<RemoteMachines> service = machines.lock()) files = service->files(machine);
    co_return files;
}

UsageWeek::Hosting hostingOf(const TmuxServer::Availability& tmux, const CoreConfiguration& configuration) {
    if (!tmux.isAvailable()) return UsageWeek::Hosting::inProcess;
    return holdsWithBundledTmux(*tmux.server, configuration) ? UsageWeek::Hosting::bundledTmux
                                                             : UsageWeek::Hosting::pathTmux;
}

// The private server's probe, holding the steps until it answers: it runs while the store opens
// and the windows are made, and the start may end before it answers.
QCoro::Task<TmuxServer::Availability> prepareHoldingSteps(std::shared_ptr<BootstrapSteps> steps,
                                                         Command::Environment environment,
                                                         CoreConfiguration configuration,
                                                         std::shared_ptr<CommandRunning> runner) {
    QCoro::Task<TmuxServer::Availability> preparing =
        steps->prepareTmux(std::move(environment), std::move(configuration), std::move(runner));
    co_return co_await std::move(preparing);
}

// The database's check, holding the steps until it answers: it reads beside the start's other
// steps, and the start may end before it does.
QCoro::Task<std::optional<DatabaseProblem>> checkHoldingSteps(std::shared_ptr<BootstrapSteps> steps, fs::path database) {
    QCoro::Task<std::optional<DatabaseProblem>> checking = steps->checkDatabase(std::move(database));
    co_return co_await std::move(checking);
}

}  // namespace

Bootstrap::Bootstrap(std::shared_ptr<BootstrapSteps> steps)
    : steps_(std::move(steps)), lifetime_(std::make_unique<QObject>()) {}

Bootstrap::~Bootstrap() {
    lifetimeStop_.request_stop();
    if (steps_) steps_->endFirstListWait();
    SettingsOpener::install(nullptr);
    if (updates_) {
        if (UsageQuestion::shared().get() && UsageQuestion::shared().get()->updates() == updates_) {
            UsageQuestion::share(nullptr);
        }
        if (AppUpdates::shared().get() == updates_) AppUpdates::share(nullptr);
    }
    if (QuitGuard::updates == quitUpdates_.get()) QuitGuard::updates = nullptr;
    if (QuitGuard::usageQuestion == quitUpdates_.get()) QuitGuard::usageQuestion = nullptr;
    // What start-up shared app-wide goes with it; the watch's loops sleep on its timers.
    if (const auto usage = planUsage_.lock(); usage && PlanUsageWatch::shared().get() == usage) {
        usage->stop();
        PlanUsageWatch::share(nullptr);
        InstallationUpdateModel::share(nullptr);
    }
    delete settingsWindow_.data();
    if (QuitGuard::runner == quitSessions_.get()) {
        QuitGuard::runner = nullptr;
    }
    if (QuitGuard::buffers == quitFiles_.get()) {
        QuitGuard::buffers = nullptr;
    }
    // The runner, the themes and the terminal views keep plain references to the timers and the
    // views: their users go first, and the runner's loops end with it.
    if (runner_.get()) {
        runner_.get()->endForGood();
    }
    windows_.set(nullptr);
    themes_.set(nullptr);
    runner_.set(nullptr);
    terminals_.reset();
    timers_.reset();
}

SessionRunner::Collaborators Bootstrap::runnerCollaborators(const CoreServices& services,
                                                            std::shared_ptr<const WallClock> clock) const {
    SessionRunner::Collaborators collaborators;
    collaborators.launcher = services.launcher();
    collaborators.processes = services.processes();
    collaborators.terminals = terminals_.get();
    collaborators.tmux = userTmux_;
    collaborators.inspector = services.processInspector();
    collaborators.clock = timers_.get();
    collaborators.wallClock = std::move(clock);
    return collaborators;
}

void Bootstrap::handRunnerToQuitGuard() {
    // Folders are named as the primary window's list names them, once there is one.
    quitSessions_ = std::make_unique<RunnerQuitSessions>(runner_.get(), openSessions_, [this](const ProjectRef& project) {
        const auto& windows = windows_.get();
        return windows ? windows->folderName(project) : project.displayName();
    });
    QuitGuard::runner = quitSessions_.get();
    QuitGuard* guard = QuitGuard::shared();
    if (guard == nullptr) {
        return;
    }
    // Whatever the answer was, nothing is surveyed or retried once the application is going.
    guard->registerTerminationWork(
        [weak = std::weak_ptr<SessionRunner>(runner_.get()), timers = timers_]() -> QCoro::Task<> {
            std::shared_ptr<SessionRunner> runner = weak.lock();
            if (!runner) {
                co_return;
            }
            // A stop the person asked for ends its program although the application goes.
            auto finishing = runner->finishStops();
            co_await std::move(finishing);
            runner = weak.lock();
            if (!runner) {
                co_return;
            }
            runner->stop();
            while (!runner->hasWoundDown()) {
                co_await timers->sleep(std::chrono::milliseconds(5));
            }
        });
}

void Bootstrap::followTerminalSettings() {
    terminals_->setOptionAsMeta(settings_->optionAsMeta());
    terminals_->setProgramsMayCopy(settings_->programsMayCopy());
    settings_->onOptionAsMetaChange = [weak = std::weak_ptr<TerminalViewRegistry>(terminals_)](OptionAsMeta value) {
        if (auto terminals = weak.lock()) terminals->setOptionAsMeta(value);
    };
    settings_->onProgramsMayCopyChange = [weak = std::weak_ptr<TerminalViewRegistry>(terminals_)](bool may) {
        if (auto terminals = weak.lock()) terminals->setProgramsMayCopy(may);
    };
}

QCoro::Task<> Bootstrap::deliverExtraArguments(std::shared_ptr<SessionLauncher> launcher) {
    if (!launcher) co_return;
    AppSettings::ExtraArgumentsReceiver receiver =
        [weak = std::weak_ptr<SessionLauncher>(launcher)](AppSettings::ExtraArguments arguments,
                                                          std::int64_t revision) -> QCoro::Task<> {
        auto updating = [weak, settings = LaunchSettings{std::move(arguments)}, revision] {
            if (auto kept = weak.lock()) kept->update(settings, revision);
        };
        co_await inBackground(updating);
    };
    co_await steps_->deliverExtraArguments(settings_, std::move(receiver));
}

void Bootstrap::lookForDefaultNewFoldersParent(const fs::path& home) {
    auto looking = [settings = std::weak_ptr<AppSettings>(settings_), timers = timers_, home](std::stop_token) -> QCoro::Task<> {
        auto look = [home] { return AppSettings::defaultNewFoldersParent(home); };
        const std::optional<fs::path> found = co_await inBackgroundWithin(*timers, folderCheckDeadline, look);
        if (auto kept = settings.lock(); kept && found) kept->adoptDefaultNewFoldersParent(*found);
    };
    detachUITask(UITask(std::move(looking), "look for the parent of new folders"));
}

void Bootstrap::installSettingsWindow(const fs::path& home) {
    SettingsWindow::Models models;
    models.settings = settings_;
    models.availability = [this]() -> std::optional<AgentAvailability> {
        const std::shared_ptr<SessionRunner> runner = runner_.get();
        if (!runner) return std::nullopt;
        return runner->availability.get();
    };
    models.themes = [this] { return themes_.get(); };
    models.clock = timers_.get();
    models.home = FilePathText::trimmed(home.native());
    models.phone = [this] { return phone_; };
    models.timers = timers_;
    models.machines = [this] { return machines_; };
    models.runningPhrase = [](const std::vector<std::string>& programs) { return ShellClosing::running(programs); };
    models.sessionName = [this](const SessionKey& key) -> std::optional<std::string> {
        const std::shared_ptr<SessionRunner> runner = runner_.get();
        if (!runner) return std::nullopt;
        const auto& running = runner->running.get();
        auto found = running.find(key);
        if (found == running.end()) return std::nullopt;
        return found->second.displayName;
    };
    makeSettingsWindow_ = [this, models] {
        if (settingsWindow_) return;
        settingsWindow_ = new SettingsWindow(models);
        // A window without a menu bar: the application's keys (Quit, Close Window) work there too.
        MenuBar::installApplicationKeys(*settingsWindow_, WindowHost::applicationHooks());
    };
    SettingsOpener::install([this] {
        makeSettingsWindow_();
        settingsWindow_->present();
    });
}

// Settings… then shows a window made beforehand: making it (its panes, its help texts laid out)
// costs more than showing it. Made on the turn after the first window's list is drawn, when
// nothing a person waits for is left to do.
void Bootstrap::makeSettingsWindowAfterFirstList() {
    if (!makeSettingsWindow_) return;
    QTimer::singleShot(0, lifetime_.get(), [this] { makeSettingsWindow_(); });
}

void Bootstrap::seedMachines(const std::shared_ptr<const CoreServices>& services) {
    auto seeding = [machines = std::weak_ptr<MachinesModel>(machines_), store = services->store()](std::stop_token stop) -> QCoro::Task<> {
        auto reading = [store] { return store->machines(); };
        std::vector<Machine> stored;
        try {
            stored = co_await inBackground(stop, reading);
        } catch (const CancellationError&) {
            co_return;
        } catch (const std::exception& error) {
            // The model waits for the machine service instead.
            Log::ui.error("the stored computers could not be read: {}", error.what());
            co_return;
        }
        if (auto model = machines.lock()) model->seed(stored);
    };
    detachUITask(UITask(std::move(seeding), "seed the computers"));
}

std::shared_ptr<PhoneConsole> Bootstrap::makePhoneConsole(const CoreServices& services,
                                                          const CoreConfiguration& configuration,
                                                          const fs::path& home,
                                                          std::shared_ptr<SessionRunner> runner,
                                                          std::shared_ptr<UserProjects> projects,
                                                          const std::string& computerName) const {
    PhoneConsole::Ports ports;
    ports.process = std::make_shared<LivePhoneConsoleProcess>(services.consoleLauncher(), services.processes(),
                                                              services.registry());
    ports.sessions = std::make_shared<RunnerPhoneConsoleSessions>(
        std::move(runner), services.processes(), [open = std::weak_ptr<OpenSessions>(openSessions_)](const SessionKey& key) {
            if (auto held = open.lock()) held->remove({key});
        });
    // Only folders are made from the phone: no lister is needed.
    ports.files = std::make_shared<LocalProjectFileSystem>(LocalProjectFileSystem::Lister{}, services.watcher(),
                                                           services.providerStorageRoots(), home);
    ports.listener = services.consoleListener();
    ports.store = services.store();
    ports.projects = std::make_shared<ConsoleUserProjects>(std::move(projects), services.store());
    ports.openSessions = [open = std::weak_ptr<OpenSessions>(openSessions_)] {
        std::vector<SessionKey> keys;
        if (auto held = open.lock()) {
            for (const SessionSummary& summary : held->sessions.get()) keys.push_back(summary.key);
        }
        return keys;
    };
    ports.settings = AppSettings::forPhoneConsole(settings_);
    ports.helper = steps_->consoleHelper();
    ports.socket = configuration.consoleSocketURL();
    ports.folder = configuration.consoleDirectory();
    ports.home = FilePathText::trimmed(home.native());
    // Listed in the Claude app as this computer's console, apart from those of the person's others.
    ports.name = std::string("Moorwick") + std::string(RemoteControlName::separator) + computerName;
    ports.build = steps_->buildText();
    ports.defaults = settings_->defaults();
    ports.clock = timers_;
    return std::make_shared<PhoneConsole>(std::move(ports));
}

void Bootstrap::shareUpdates(const std::shared_ptr<AppUpdates>& updates) {
    updates_ = updates;
    updates->setAnswers([weak = std::weak_ptr<AppUpdates>(updates)](const AppUpdates::Status& status) {
        if (auto updates = weak.lock()) UpdatePrompt::show(updates, status, ModalAlert::windowSpokenFor());
    });
    updates->requestQuit = [] { QuitGuard::terminate(); };
    updates->usage()->phoneConsoleOn = [settings = std::weak_ptr<AppSettings>(settings_)] {
        const auto held = settings.lock();
        return held && held->phoneConsole();
    };
    auto question = std::make_shared<UsageQuestion>(updates);
    quitUpdates_ = std::make_unique<QuitUpdates>(updates, question);
    QuitGuard::updates = quitUpdates_.get();
    QuitGuard::usageQuestion = quitUpdates_.get();
    AppUpdates::share(updates);
    UsageQuestion::share(std::move(question));
}

void Bootstrap::countUsageOf(SessionRunner& runner) {
    if (!updates_) return;
    runner.usage = updates_->usage();
    runner.shells.countUsage = [usage = std::weak_ptr<UsageCounters>(updates_->usage())](SessionShells::Usage used) {
        const auto counters = usage.lock();
        if (!counters) return;
        counters->record(UsageWeek::Event::used(used == SessionShells::Usage::openedShell ? UsageWeek::Feature::shell
                                                                                          : UsageWeek::Feature::machine));
    };
}

void Bootstrap::makeOpenSessions() {
    openSessions_ = std::make_shared<OpenSessions>();
    openSessions_->setOrdersByActivity(settings_->ordersOpenSessionsByActivity(), false);
    settings_->onOrdersOpenSessionsByActivityChange = [weak = std::weak_ptr<OpenSessions>(openSessions_)](bool on) {
        if (const std::shared_ptr<OpenSessions> open = weak.lock()) {
            open->setOrdersByActivity(on, true);
        }
    };
}

std::shared_ptr<FileServices> Bootstrap::makeFileServices(const CoreServices& services, const fs::path& home) const {
    LocalProjectFileSystem::Lister lister;
    if (std::shared_ptr<ProjectFileLister> files = services.files()) {
        lister = [files](const fs::path& folder, bool showingHidden) { return files->files(folder, showingHidden); };
    }
    // The agents' own storage folders are never edited from a file panel. Letter case is each file
    // system's own rule (a FAT stick ignores it, ext4 does not), asked where a path lies.
    FileSystems systems;
    // The panel's trees follow this computer through a watcher of their own: the shared one
    // gathers for 0.3 s, longer than a tree waits before it reads a burst's folders.
    std::shared_ptr<FileSystemWatching> treeWatcher;
    if (services.watcher()) treeWatcher = std::make_shared<SystemFileWatcher>(FileTreeTiming::watchLatency);
    systems.local = std::make_shared<LocalProjectFileSystem>(std::move(lister), treeWatcher,
                                                             services.providerStorageRoots(), home);
    systems.localWatches = services.watcher() != nullptr;
    if (services.machines()) {
        systems.remote = [machines = std::weak_ptr<RemoteMachines>(services.machines())](MachineID machine) {
            return machineFiles(machines, std::move(machine));
        };
    }
    return std::make_shared<FileServices>(std::move(systems), settings_->defaults(), timers_);
}

// After the runner's work, which may still ask a computer to stop a session: a computer's link
// being made again then ends, so that nothing of it runs on once the services have gone.
void Bootstrap::endMachinesOnQuit(const std::shared_ptr<RemoteMachines>& machines) {
    QuitGuard* guard = QuitGuard::shared();
    if (guard == nullptr || !machines) {
        return;
    }
    guard->registerTerminationWork([weak = std::weak_ptr<RemoteMachines>(machines)]() -> QCoro::Task<> {
        auto ending = [weak] {
            if (const std::shared_ptr<RemoteMachines> service = weak.lock()) service->shutDown();
        };
        co_await inBackground(ending);
    });
}

void Bootstrap::dropProgramColoursOnQuit() {
    QuitGuard* guard = QuitGuard::shared();
    if (guard == nullptr) {
        return;
    }
    guard->registerTerminationWork([weak = std::weak_ptr<TerminalViewRegistry>(terminals_)]() -> QCoro::Task<> {
        if (const std::shared_ptr<TerminalViewRegistry> terminals = weak.lock()) terminals->programColours().drop();
        co_return;
    });
}

void Bootstrap::registerThemeFlush() {
    QuitGuard* guard = QuitGuard::shared();
    if (guard == nullptr) {
        return;
    }
    guard->registerTerminationWork([weak = std::weak_ptr<ThemeModel>(themes_.get())]() -> QCoro::Task<> {
        if (const std::shared_ptr<ThemeModel> themes = weak.lock()) {
            co_await themes->flush();
        }
    });
}

KestrowError Bootstrap::recordedError(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const KestrowError& error) {
        return error;
    } catch (const std::exception& error) {
        return KestrowError::wrapped(error.what());
    } catch (...) {
        return KestrowError::wrapped("an unknown error");
    }
}

std::string Bootstrap::failureText(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const KestrowError& error) {
        return error.underlying().value_or("—");
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an unknown error";
    }
}

bool Bootstrap::isWantOfThreads(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::system_error& error) {
        return error.code() == std::errc::resource_unavailable_try_again;
    } catch (...) {
        return false;
    }
}

void Bootstrap::fail(const KestrowError& error) {
    isIndexing_.set(false);
    // Whatever waits for the first index pass is released; nothing waits for ever.
    indexStatus_->settled();
    failure_.set(error);
    if (const std::shared_ptr<WindowRegistering>& registry = windows_.get()) {
        registry->setLaunchFailure(error);
    }
}

void Bootstrap::failWith(const std::exception_ptr& thrown) {
    fail(recordedError(thrown));
    Log::ui.error("bootstrap failed: {}", Private{failureText(thrown)});
}

void Bootstrap::startNewIndex() {
    const std::optional<DatabaseDamage>& problem = damagedDatabase_.get();
    if (!problem || !DatabaseProblem{problem->kind, problem->reason}.offersNewIndex()) return;
    damagedDatabase_.set(std::nullopt);
    newIndexAsked_.set(true);
}

void Bootstrap::retryDatabase() {
    const std::optional<DatabaseDamage>& problem = damagedDatabase_.get();
    if (!problem || !DatabaseProblem{problem->kind, problem->reason}.offersRetry()) return;
    damagedDatabase_.set(std::nullopt);
    retryAsked_.set(true);
}

QCoro::Task<bool> Bootstrap::answerDatabaseProblem(fs::path file, DatabaseProblem problem, fs::path aside,
                                                   bool sessionsRun) {
    const QPointer<QObject> alive = lifetime_.get();
    const std::stop_token stop = lifetimeStop_.get_token();
    if (problem.kind == DatabaseProblem::Kind::damaged) {
        Log::ui.error("the session database is damaged ({}); start-up waits for a new index", problem.reason);
    } else {
        Log::ui.error("the session database cannot be used ({}); start-up waits for the person's word", problem.reason);
    }
    newIndexAsked_.set(false);
    retryAsked_.set(false);
    damagedDatabase_.set(DatabaseDamage{problem.reason, aside, problem.kind, sessionsRun});
    try {
        while (!newIndexAsked_.get() && !retryAsked_.get()) {
            auto asked = [this] { (void)newIndexAsked_.get(), (void)retryAsked_.get(); };
            co_await nextChange(asked, stop);
            if (!alive) co_return false;
        }
        if (newIndexAsked_.get()) co_await steps_->setDatabaseAside(file, aside);
    } catch (const CancellationError&) {
        co_return false;
    } catch (...) {
        if (alive) failWith(std::current_exception());
        co_return false;
    }
    co_return !alive.isNull();
}

void Bootstrap::tellDamageWhileRunning(const std::string& description) {
    // However many statements meet the damage, the person is told once.
    if (std::exchange(damageTold_, true)) return;
    Log::ui.error("the session database turned out damaged while running: {}", Private{description});
    fail(KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::damaged).reason +
                             ". Quit Moorwick and open it again: it offers to move the damaged file aside, keeping it, "
                             "and to start a new index. Your sessions go on running in tmux"));
}

QCoro::Task<> Bootstrap::run() {
    // Set before the first suspension: a window that opens meanwhile returns here.
    if (hasRun_.get()) {
        co_return;
    }
    hasRun_.set(true);
    // The application may end at any of the waits below (SIGTERM during start-up): the bootstrap
    // is then gone when the wait returns, and start-up ends there without touching it.
    const QPointer<QObject> alive = lifetime_.get();
    // The step under way when the bootstrap goes still answers into this frame.
    const std::shared_ptr<BootstrapSteps> steps = steps_;

    // -- Where the application runs, and under which name.
    const bool locationSettled = co_await steps_->settleLaunchLocation();
    if (!alive || !locationSettled) {
        co_return;
    }
    std::optional<fs::path> tmuxSocket;
    std::optional<fs::path> checkedDatabase;
    try {
        const CoreConfiguration standard = CoreConfiguration::standard(steps_->applicationSupportDirectory(), std::nullopt);
        tmuxSocket = standard.tmuxSocketURL();
        checkedDatabase = standard.databaseURL();
    } catch (const std::exception&) {
        // Resolved again below, where a failure is the start-up failure.
    }
    const bool nameSettled = co_await steps_->settleBundleName(tmuxSocket);
    if (!alive || !nameSettled) {
        co_return;
    }
    const fs::path home = asFolderPath(steps_->homeDirectory());
    settings_ = std::make_shared<AppSettings>(steps_->userDefaults(), home);
    if (std::shared_ptr<AppUpdates> updates = co_await steps_->makeUpdates(settings_->defaults())) {
        if (!alive) co_return;
        shareUpdates(updates);
    }
    if (!alive) co_return;

    // -- The login-shell environment. The database's check reads every page of the file and needs
    // nothing of the shell, git or the agents: it reads meanwhile, and its answer is awaited below,
    // ahead of anything that opens the store or chooses where sessions run.
    std::shared_ptr<CommandRunning> runner = steps_->makeCommandRunner();
    std::optional<QCoro::Task<std::optional<DatabaseProblem>>> earlyCheck;
    if (checkedDatabase) earlyCheck.emplace(checkHoldingSteps(steps, *checkedDatabase));
    const Command::Environment environment = co_await steps_->loginEnvironment(runner);
    if (!alive) co_return;

    // -- Provider context, configuration and tmux.
    std::shared_ptr<FileSystemWatching> watcher = steps_->makeFileWatcher();
    std::shared_ptr<const FileSystemReading> fileSystem = steps_->fileSystem();
    std::shared_ptr<const ProcessInspecting> inspector = steps_->processInspector();
    std::shared_ptr<const WallClock> clock = steps_->wallClock();
    ProviderContext context(environment, home, std::nullopt, fileSystem, watcher, runner, inspector, clock,
                            ProcessDomain::thisComputer());
    fs::path applicationSupport;
    try {
        applicationSupport = steps_->applicationSupportDirectory();
    } catch (...) {
        failWith(std::current_exception());
        co_return;
    }
    CoreConfiguration configuration = CoreConfiguration::standard(applicationSupport, std::nullopt);
    context.ownFolders = configuration.ownFolders();
    if (const Command::Environment own = steps_->processEnvironment(); own.contains("PATH")) {
        context.applicationPath = own.at("PATH");
    }
    configuration.setStatusLineHelperURL(steps_->auxiliaryExecutable("kestrow-hook"));
    configuration.setBundledTmuxURL(steps_->auxiliaryExecutable("tmux"));
    if (updates_) {
        // Before anything opens the database: a new installation has none yet, and its month is now.
        auto created = [database = configuration.databaseURL()] { return UsageCounters::creationOf(database); };
        const std::optional<Date> databaseCreated = co_await inBackground(created);
        if (!alive) co_return;
        updates_->usage()->noteInstallation(databaseCreated);
    }

    // -- Git, the agents and the service container.
    std::optional<fs::path> git = co_await steps_->locateGit(environment, runner);
    if (!alive) co_return;
    if (!git) {
        Log::ui.notice("git not found; the status bar will say so");
    }
    std::vector<std::shared_ptr<const SessionProvider>> providers = steps_->installedProviders(context, settings_->executableOverridesInEffect());
    GitCommands gitCommands(git, environment, steps_->processEnvironment());

    // -- What keeps the store from the database is told before anything opens it; a new index
    // replaces it only on the person's word, and another try comes only when asked for.
    const fs::path database = configuration.databaseURL();
    std::shared_ptr<const CoreServices> services;
    // Where sessions run is chosen on each try, once the database can be opened: a try that fails
    // (a full disk keeps the private tmux server from starting too) leaves nothing chosen, and
    // the try after the person freed space prepares tmux again.
    std::optional<QCoro::Task<TmuxServer::Availability>> tmuxAnswer;
    const KestrowError diskFull = KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::full).reason);
    const KestrowError diskFailed = KestrowError::store(DatabaseProblem::of(DatabaseProblem::Kind::unreadable).reason);
    while (!services) {
        for (;;) {
            // The first try takes the check begun beside the login shell (when it read this
            // file); every later one checks again.
            std::optional<DatabaseProblem> problem;
            if (earlyCheck && checkedDatabase == database) {
                QCoro::Task<std::optional<DatabaseProblem>> started = std::move(*earlyCheck);
                earlyCheck.reset();
                problem = co_await std::move(started);
            } else {
                earlyCheck.reset();
                problem = co_await steps_->checkDatabase(database);
            }
            if (!alive) co_return;
            if (!problem) break;
            const fs::path aside = DamagedDatabase::asideLocation(database, clock->now(), problem->kind);
            // Nothing is prepared yet: sessions go on in tmux only when the private server still
            // runs (it ends with its last session), which a home whose sessions all ended has not.
            auto serving = [socket = configuration.tmuxSocketURL()] { return BundleRename::serverAnswers(socket); };
            const bool sessionsRun = co_await inBackground(serving);
            if (!alive) co_return;
            const bool answered = co_await answerDatabaseProblem(database, *problem, aside, sessionsRun);
            if (!alive || !answered) co_return;
        }
        // The private server's one run at start waits behind whatever the server is busy with
        // (letting go of the last run's hundreds of viewers, right after a quit): the store, the
        // list and the restored tabs do not wait for it. The process manager is made before it
        // answers, and its hosting operations wait for the answer instead.
        tmuxAnswer.emplace(prepareHoldingSteps(steps, environment, configuration, runner));
        // Named: g++ 12 destroys a temporary with a destructor that stands in a co_await expression twice.
        const BootstrapSteps::ServiceParts parts{configuration, providers, watcher, runner, TmuxChoice::pending(), gitCommands};
        // A disk with no room (a new home's database cannot even be made) is told with its folder
        // and tried again on the person's word, like a busy file.
        std::optional<DatabaseProblem::Kind> diskProblem;
        try {
            services = co_await steps_->makeServices(parts);
        } catch (const KestrowError& error) {
            if (!alive) co_return;
            if (error == diskFull) {
                diskProblem = DatabaseProblem::Kind::full;
            } else if (error == diskFailed) {
                diskProblem = DatabaseProblem::Kind::unreadable;
            } else {
                failWith(std::current_exception());
                co_return;
            }
        } catch (...) {
            if (alive) failWith(std::current_exception());
            co_return;
        }
        if (!alive) co_return;
        if (diskProblem == DatabaseProblem::Kind::unreadable) {
            // A full disk often fails as a plain I/O error: the room left says which it was.
            auto telling = [database] { return DamagedDatabase::diskProblem(database); };
            diskProblem = co_await inBackground(telling);
            if (!alive) co_return;
        }
        if (diskProblem) {
            const DatabaseProblem problem = DatabaseProblem::of(*diskProblem);
            const fs::path aside = DamagedDatabase::asideLocation(database, clock->now(), problem.kind);
            QCoro::Task<TmuxServer::Availability> answering = std::move(*tmuxAnswer);
            tmuxAnswer.reset();
            const TmuxServer::Availability prepared = co_await std::move(answering);
            if (!alive) co_return;
            // A new home's private tmux server holds no session yet, nor does one that could not start.
            auto asking = [server = prepared.server] { return server && holdsSessions(*server); };
            const bool sessionsRun = co_await inBackground(asking);
            if (!alive) co_return;
            const bool answered = co_await answerDatabaseProblem(database, problem, aside, sessionsRun);
            if (!alive || !answered) co_return;
        }
    }
    hostWhenTmuxAnswers(std::move(*tmuxAnswer), services, configuration);
    tmuxAnswer.reset();
    services_.set(services);
    bridgeStream(lifetime_.get(), DatabaseDamageReports::subscribe(),
                 [this](std::string description) { tellDamageWhileRunning(description); });
    co_await deliverExtraArguments(services->launcher());
    if (!alive) co_return;

    // -- The terminal views, the session runner and the themes.
    if (std::optional<fs::path> ownTmux = steps_->locateUserTmux(environment)) {
        userTmux_.emplace(runner, *ownTmux, std::nullopt, Command::Environment{});
    }
    timers_ = steps_->awaitableClock();
    terminals_ = std::make_shared<TerminalViewRegistry>(steps_->clipboard(), *timers_);
    dropProgramColoursOnQuit();
    followTerminalSettings();
    lookForDefaultNewFoldersParent(home);
    installSettingsWindow(home);
    // The runner and the themes made below keep plain references to these two, and this frame
    // keeps them past the bootstrap when the application ends during a wait: held here first,
    // they go after the runner and the themes whenever this frame goes.
    const std::shared_ptr<AwaitableClock> timers = timers_;
    const std::shared_ptr<TerminalViewRegistry> terminals = terminals_;
    auto sessionRunner = std::make_shared<SessionRunner>(runnerCollaborators(*services, clock));
    sessionRunner->hostingNotice.set(hostingNotice_);
    countUsageOf(*sessionRunner);
    runner_.set(sessionRunner);
    auto themes = std::make_shared<ThemeModel>(services->store(), ThemeLibrary{}, *timers_);
    co_await steps_->loadThemes(themes);
    if (!alive) co_return;
    themes->follow(*new SystemAppearance(lifetime_.get()));
    sessionRunner->setThemes(themes);
    themes->onChange = [weak = std::weak_ptr<SessionRunner>(sessionRunner)] {
        if (auto runner = weak.lock()) runner->applyThemes();
    };
    sessionRunner->applyThemes();
    themes_.set(themes);
    registerThemeFlush();
    watchFormats(*services, clock);
    new LauncherBadge(sessionRunner, QDBusConnection::sessionBus(), lifetime_.get());
    shareAgentUpdates(*services, sessionRunner);

    // -- The runner starts. What the private tmux server still holds is taken back once the
    // first window's list is drawn: with hundreds of sessions that takes seconds, and each tab
    // comes as its session is held; until then the window's tabs of this computer wait for it.
    sessionRunner->expectHostedAdoption();
    sessionRunner->start();
    steps_->removeFormerLinkInBackground(configuration.launchSupportDirectory());
    makeOpenSessions();
    handRunnerToQuitGuard();
    endMachinesOnQuit(services->machines());
    ShellThemes::follow(sessionRunner->shells, openSessions_, themes, lifetime_.get());
    auto userProjects = std::make_shared<UserProjects>(services->store(), timers_);
    co_await steps_->loadProjects(userProjects);
    if (!alive) co_return;
    std::shared_ptr<FileServices> fileServices = makeFileServices(*services, home);
    quitFiles_ = std::make_unique<BufferStoreQuitFiles>(fileServices->buffers());
    QuitGuard::buffers = quitFiles_.get();
    auto welcome = std::make_shared<WelcomeState>(settings_->defaults());

    // -- Windows: from here on every window shows its root view.
    auto nameOfThisComputer = [] { return PhoneConsole::thisComputerName(); };
    const std::string computerName = co_await inBackground(nameOfThisComputer);
    if (!alive) co_return;
    phone_ = makePhoneConsole(*services, configuration, home, sessionRunner, userProjects, computerName);
    BootstrapSteps::AppWide shared{services,  sessionRunner, terminals_,   themes,      openSessions_,
                                   timers_,   settings_,     indexStatus_, userProjects, fileServices,
                                   welcome,   phone_};
    // One reader of the overview's excerpts for the whole program: a window showing the overview
    // registers with it, and it reads while any such window is visible.
    shared.overview = SessionOverviewModel::make(services->transcripts(), clock, timers_);
    shared.firstStop = std::make_shared<FirstStop>(settings_->defaults());
    machines_ = std::make_shared<MachinesModel>(services->machines());
    if (services->machines()) {
        machines_->gitService = [machines = std::weak_ptr<RemoteMachines>(services->machines())](
                                    const MachineID& machine) -> std::shared_ptr<GitObserving> {
            const std::shared_ptr<RemoteMachines> service = machines.lock();
            return service ? service->git(machine) : nullptr;
        };
    }
    seedMachines(services);
    shared.machines = machines_;
    std::shared_ptr<WindowRegistering> windows = co_await steps_->makeWindowRegistry(shared);
    if (!alive) co_return;
    // Damage met while start-up built the models reaches the windows too.
    if (failure_.get()) windows->setLaunchFailure(failure_.get());
    windows_.set(std::move(windows));

    // -- The adoption and the first index pass, after the windows, which need not wait for
    // them, and after the first window's list, which they would slow.
    co_await steps_->firstListDrawn();
    if (!alive) co_return;
    adoptHostedSessionsThenStartPhone(sessionRunner);
    makeSettingsWindowAfterFirstList();
    // Heard before the first pass: a hold is posted once, when it begins, and never replayed.
    if (const auto indexer = services->indexer()) {
        bridgeStream(lifetime_.get(), indexer->heldBackChanges(),
                     [status = indexStatus_](std::optional<std::string> reason) { status->setHeldBack(std::move(reason)); });
        indexStatus_->setDatabaseFile(database);
        indexStatus_->setRetry([weak = std::weak_ptr<Indexer>(indexer)] {
            auto retrying = [weak](std::stop_token stop) -> QCoro::Task<> {
                auto pass = [weak] {
                    if (const auto held = weak.lock()) held->refresh(Indexer::RefreshReason::userRequested());
                };
                co_await inBackground(stop, pass);
            };
            detachUITask(UITask(std::move(retrying), "try indexing again"));
        });
    }
    isIndexing_.set(true);
    // A first indexing that cannot start for want of threads (the account out of processes) is
    // tried again: the list says it is reading meanwhile, never that there are no sessions while
    // transcripts wait unread. Any other failure is the start-up's.
    for (bool told = false;;) {
        std::exception_ptr failure;
        try {
            co_await steps_->startIndexer(services);
        } catch (const CancellationError&) {
            co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive) co_return;
        if (!failure) break;
        if (!isWantOfThreads(failure)) {
            failWith(failure);
            co_return;
        }
        if (!std::exchange(told, true)) {
            Log::ui.error("the first indexing could not start ({}); it is tried again every {} s",
                          Private{failureText(failure)}, BootstrapTunables::firstIndexingRetry.count());
        }
        try {
            co_await timers_->sleep(BootstrapTunables::firstIndexingRetry, lifetimeStop_.get_token());
        } catch (const CancellationError&) {
            co_return;
        }
        if (!alive) co_return;
    }
    isIndexing_.set(false);
    co_await steps_->startMachines(services);
    if (!alive) co_return;
    QTimer::singleShot(0, lifetime_.get(), [this, services] { settleIndexThenMark(services); });
}

QCoro::Task<> Bootstrap::hostWhenTmuxAnswers(QCoro::Task<TmuxServer::Availability> answer,
                                             std::shared_ptr<const CoreServices> services,
                                             CoreConfiguration configuration) {
    const QPointer<QObject> alive = lifetime_.get();
    const TmuxServer::Availability tmux = co_await std::move(answer);
    // Given even when the application ends meanwhile: whatever waits for it goes on and ends.
    services->processes()->hostIn(tmux.server);
    if (!alive) co_return;
    if (!tmux.isAvailable()) {
        Log::ui.notice("sessions will run in process: {}", tmux.reason);
        hostingNotice_ = tmux.reason;
        // A runner made before the answer hears it now; one made after reads it when made.
        if (const std::shared_ptr<SessionRunner> runner = runner_.get()) runner->hostingNotice.set(hostingNotice_);
    } else {
        Log::ui.notice("sessions are held by {}",
                       holdsWithBundledTmux(*tmux.server, configuration) ? "the bundled tmux" : "the tmux on the PATH");
    }
    if (updates_) updates_->usage()->launched(hostingOf(tmux, configuration));
}

void Bootstrap::adoptHostedSessionsThenStartPhone(const std::shared_ptr<SessionRunner>& runner) {
    auto adopting = [weak = std::weak_ptr<SessionRunner>(runner), phone = std::weak_ptr<PhoneConsole>(phone_),
                     alive = QPointer<QObject>(lifetime_.get())](std::stop_token) -> QCoro::Task<> {
        std::shared_ptr<SessionRunner> held = weak.lock();
        if (!held) co_return;
        auto adoption = held->adoptHostedSessions();
        held.reset();
        const HostedSurvey survey = co_await std::move(adoption);
        // Nothing starts once the application has ended meanwhile. The consoles an earlier run
        // left are the phone console's to take back or stop.
        if (!alive) co_return;
        if (const auto console = phone.lock()) console->start(survey.consoles);
    };
    detachUITask(UITask(std::move(adopting), "adopt hosted sessions"));
}

void Bootstrap::watchFormats(const CoreServices& services, const std::shared_ptr<const WallClock>& clock) {
    auto watch = std::make_shared<FormatWatch>(settings_->defaults(), clock->now(), steps_->buildText());
    runner_.get()->setFormatWatch(watch);
    if (updates_) {
        watch->setCountUsage([usage = std::weak_ptr<UsageCounters>(updates_->usage())](const UsageWeek::Event& event) {
            if (const auto counters = usage.lock()) counters->record(event);
        });
    }
    auto health = [indexer = services.indexer()]() -> QCoro::Task<FormatWatch::Health> {
        auto read = [indexer] { return indexer ? indexer->parseHealth() : FormatWatch::Health{}; };
        co_return co_await inBackground(read);
    };
    watch->watch(health, FormatWatchTunables::healthInterval, *timers_, [clock] { return clock->now(); });
    watchPlanUsage(services, watch, clock);
}

void Bootstrap::shareAgentUpdates(const CoreServices& services, const std::shared_ptr<SessionRunner>& runner) {
    const std::weak_ptr<SessionRunner> weak = runner;
    InstallationUpdateModel::Runner port;
    port.canUpdate = [weak](ProviderID provider) {
        const auto held = weak.lock();
        return held && held->canUpdateInstallation(provider);
    };
    port.availability = [weak](ProviderID provider) -> std::optional<ProviderAvailability> {
        const auto held = weak.lock();
        if (!held) return std::nullopt;
        const auto& all = held->availability.get();
        const auto found = all.find(ProviderInstance{std::nullopt, provider});
        return found == all.end() ? std::nullopt : std::optional<ProviderAvailability>(found->second);
    };
    port.update = [weak](ProviderID provider) -> QCoro::Task<InstallationUpdateModel::Report> {
        const auto held = weak.lock();
        if (!held) throw KestrowError::updateNotOffered(provider, "Moorwick is quitting.");
        const SessionLauncher::InstallationUpdateReport report = co_await held->updateInstallation(provider);
        co_return InstallationUpdateModel::Report{report.command, report.output};
    };
    port.command = [registry = services.registry()](ProviderID provider) -> QCoro::Task<std::optional<std::string>> {
        auto look = [registry, provider] {
            return registry ? InstallationUpdateCommand::offered(*registry, provider) : std::nullopt;
        };
        co_return co_await inBackground(look);
    };
    InstallationUpdateModel::share(std::make_shared<InstallationUpdateModel>(std::move(port)));
}

void Bootstrap::watchPlanUsage(const CoreServices& services, const std::shared_ptr<FormatWatch>& formats,
                               const std::shared_ptr<const WallClock>& clock) {
    auto usage = std::make_shared<PlanUsageWatch>(settings_->defaults());
    const std::shared_ptr<PlanUsageReader> reader = services.planUsage();
    auto read = [reader]() -> QCoro::Task<PlanUsageWatch::Readings> {
        auto fetch = [reader] { return reader ? reader->read() : PlanUsageWatch::Readings{}; };
        co_return co_await inBackground(fetch);
    };
    usage->watch(read, PlanUsageWatch::interval, *timers_);
    // The runner's reports reach the watch whenever they change.
    new ObservedRender(lifetime_.get(), [runner = std::weak_ptr<SessionRunner>(runner_.get()),
                                         weakUsage = std::weak_ptr<PlanUsageWatch>(usage)] {
        const auto held = runner.lock();
        const auto usage = weakUsage.lock();
        if (!held || !usage) return;
        std::unordered_map<ExecutionID, ProviderID> providers;
        for (const auto& [key, record] : held->running.get()) providers.emplace(record.execution.id, record.execution.provider);
        std::vector<std::pair<ProviderID, SessionReport>> relayed;
        for (const auto& [id, report] : held->reports.get()) {
            if (const auto found = providers.find(id); found != providers.end()) relayed.emplace_back(found->second, report);
        }
        usage->observe(relayed);
    });
    usage->formatWatch = formats;
    planUsage_ = usage;
    PlanUsageWatch::share(usage);
    auto check = [reader](ProviderID provider) -> QCoro::Task<std::optional<PlanUsageCheckRun>> {
        auto run = [reader, provider] { return reader ? reader->check(provider) : std::optional<PlanUsageCheckRun>{}; };
        co_return co_await inBackground(run);
    };
    usage->check(check, PlanUsageWatch::checkTick, *timers_, [clock] { return clock->now(); });
}

QCoro::Task<> Bootstrap::settleIndexThenMark(std::shared_ptr<const CoreServices> services) {
    QPointer<QObject> alive = lifetime_.get();
    try {
        // Cancelled as the program ends: the wait would otherwise hold the services, and so a
        // hanging git's run, past the end of the event loop.
        co_await steps_->settleIndexer(services, lifetimeStop_.get_token());
    } catch (const CancellationError&) {
        co_return;
    }
    if (alive) {
        indexStatus_->settled();
        LaunchMetrics::recordIndexSettled();
    }
}

}  // namespace kestrow
