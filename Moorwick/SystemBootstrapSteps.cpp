/*
 * Carries out the start-up steps against the real machine. The constructor makes one file system,
 * one process inspector and one wall clock, and later steps hand these out or share them with
 * their jobs. A step that may block packs what it needs into a lambda by value and awaits it
 * through inBackground, so the caller gets the result without holding up its own thread. Without a
 * bundle, the steps that read from it answer with nothing or leave early. makeWindowRegistry
 * creates the wait that firstListDrawn and endFirstListWait use, so it has to run before them to
 * have an effect.
 */
#include "Moorwick/SystemBootstrapSteps.h"

#include "KestrowCore/Git/GitLocator.h"
#include "KestrowCore/Mirror/Mirror.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/System/ExecutableSearch.h"
#include "KestrowCore/Store/DamagedDatabase.h"
#include "KestrowCore/Hosting/TmuxNavigator.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/Log.h"
#include "KestrowProviders/InstalledProviders.h"
#include "KestrowProviders/MachineProviders.h"
#include "KestrowUI/Base/InBackground.h"
#include "Moorwick/BundleRename.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Sessions/SessionListView.h"
#include "KestrowUI/Updates/AppUpdates.h"
#include "Moorwick/FirstListWait.h"
#include "Moorwick/LaunchMetrics.h"
#include "Moorwick/WindowHost.h"

#include <QGuiApplication>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

namespace kestrow {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

}  // namespace

SystemBootstrapSteps::SystemBootstrapSteps(std::optional<Bundle> bundle, LaunchLocationGuard::Context guard)
    : bundle_(std::move(bundle)),
      guard_(std::move(guard)),
      fileSystem_(std::make_shared<SystemFileSystem>()),
      processInspector_(std::make_shared<SystemProcessInspector>()),
      wallClock_(std::make_shared<SystemWallClock>()) {}

QCoro::Task<bool> SystemBootstrapSteps::settleLaunchLocation() {
    co_return co_await LaunchLocationGuard::settle(bundle_, guard_);
}

QCoro::Task<bool> SystemBootstrapSteps::settleBundleName(std::optional<fs::path> tmuxSocket) {
    // Uses the terminate effect from the launch guard's context, so this check needs no way of its
    // own to end the application.
    co_return co_await BundleRename::settle(bundle_, tmuxSocket, guard_.terminate);
}

fs::path SystemBootstrapSteps::applicationSupportDirectory() {
    const fs::path folder = CoreConfiguration::applicationSupportDirectory();
    std::error_code error;
    fs::create_directories(folder, error);
    // A folder that already exists sets no error, so getting here means it could not be made.
    // Throwing keeps later steps from receiving a path that is not there.
    if (error) {
        throw SystemError("mkdir", folder, error.value());
    }
    return folder;
}

fs::path SystemBootstrapSteps::homeDirectory() {
    return homeDirectoryOfUser();
}

fs::path SystemBootstrapSteps::homeDirectoryOfUser() {
    if (auto home = UserAccount::homeFolder()) {
        return asFolderPath(*home);
    }
    // An account without a home folder gets the root, so callers receive an absolute path and need
    // no empty case.
    return fs::path("/");
}

Command::Environment SystemBootstrapSteps::processEnvironment() {
    // The qualification is needed: inside this member the bare name would find the method itself
    // and recurse without end.
    return kestrow::processEnvironment();
}

std::shared_ptr<CommandRunning> SystemBootstrapSteps::makeCommandRunner() {
    return std::make_shared<SystemCommandRunner>(500ms);
}

std::shared_ptr<FileSystemWatching> SystemBootstrapSteps::makeFileWatcher() {
    return std::make_shared<SystemFileWatcher>(300ms);
}

std::shared_ptr<const FileSystemReading> SystemBootstrapSteps::fileSystem() {
    return fileSystem_;
}

std::shared_ptr<const ProcessInspecting> SystemBootstrapSteps::processInspector() {
    return processInspector_;
}

std::shared_ptr<const WallClock> SystemBootstrapSteps::wallClock() {
    return wallClock_;
}

// The job holds its own share of the runner, which therefore lives until the shell's values have
// been read.
QCoro::Task<Command::Environment> SystemBootstrapSteps::loginEnvironment(std::shared_ptr<CommandRunning> runner) {
    // The shell-environment object itself is dropped once the map is in.
    auto capturing = [runner] { return ShellEnvironment(runner).values(); };
    co_return co_await inBackground(capturing);
}

std::optional<fs::path> SystemBootstrapSteps::auxiliaryExecutable(std::string_view name) {
    if (!bundle_) {
        return std::nullopt;
    }
    return bundle_->auxiliaryExecutable(name);
}

std::optional<fs::path> SystemBootstrapSteps::consoleHelper() {
    // The installed helper wins; the search beside the program starts only when the bundle is
    // absent or does not have it.
    if (std::optional<fs::path> installed = auxiliaryExecutable("kestrow-hook")) {
        return installed;
    }
    // A build tree has no libexec: the helper is built beside the program.
    std::error_code error;
    // On Linux this link names the running program's file, whatever the working directory or the
    // name it was started by.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    // For example, a program at /work/build/app gives /work/build/kestrow-hook.
    fs::path beside = program.parent_path() / "kestrow-hook";
    // Checked here so that callers get none instead of a path that cannot be started.
    if (!ExecutableSearch::isExecutableFile(beside)) {
        return std::nullopt;
    }
    return beside;
}

QCoro::Task<TmuxServer::Availability> SystemBootstrapSteps::prepareTmux(Command::Environment environment,
                                                                        CoreConfiguration configuration,
                                                                        std::shared_ptr<CommandRunning> runner) {
    // Captures the file system's pointer and not `this`, so the job does not depend on this object
    // while it runs on another thread. The parameters are copied in for the same reason.
    auto preparing = [environment, configuration, runner, fileSystem = fileSystem_] {
        return TmuxServer::prepare(environment, configuration, *fileSystem, runner);
    };
    co_return co_await inBackground(preparing);
}

QCoro::Task<std::optional<fs::path>> SystemBootstrapSteps::locateGit(Command::Environment environment,
                                                                     std::shared_ptr<CommandRunning> runner) {
    // locate() takes plain references; the shared pointers captured here keep both objects alive
    // until it returns.
    auto searching = [environment, runner, fileSystem = fileSystem_] {
        return GitLocator::locate(environment, *fileSystem, *runner);
    };
    co_return co_await inBackground(searching);
}

std::vector<std::shared_ptr<const SessionProvider>> SystemBootstrapSteps::installedProviders(
    const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& executableOverrides) {
    return InstalledProviders::all(context, executableOverrides);
}

QCoro::Task<std::shared_ptr<const CoreServices>> SystemBootstrapSteps::makeServices(ServiceParts parts) {
    // The services are constructed inside the job, so whatever their constructor does stays off
    // the caller's thread. Clock, file system and inspector go in as shared pointers: the services
    // use the same instances that this object hands out elsewhere.
    auto making = [parts, clock = wallClock_, fileSystem = fileSystem_, inspector = processInspector_] {
        // Machines get a mirror each, whose copies their providers read.
        MachineServiceFactories machines{Mirror::factory(Mirror::Tuning::standard()), MachineProviders::factory()};
        auto services = std::make_shared<const CoreServices>(parts.configuration, parts.providers, clock, fileSystem,
                                                             parts.watcher, parts.runner, inspector, parts.tmux,
                                                             parts.git, std::move(machines));
        return services;
    };
    co_return co_await inBackground(making);
}

QCoro::Task<std::optional<DatabaseProblem>> SystemBootstrapSteps::checkDatabase(fs::path file) {
    auto checking = [file] { return DamagedDatabase::check(file); };
    co_return co_await inBackground(checking);
}

QCoro::Task<> SystemBootstrapSteps::setDatabaseAside(fs::path file, fs::path aside) {
    // The task completes only after setAside has returned, so a caller that awaits it can order
    // its next use of the file behind the move.
    auto moving = [file, aside] { DamagedDatabase::setAside(file, aside); };
    co_await inBackground(moving);
}

std::optional<fs::path> SystemBootstrapSteps::locateUserTmux(const Command::Environment& environment) {
    // Unlike prepareTmux and locateGit this runs on the caller's thread, so the environment can be
    // passed by reference without a copy.
    return TmuxNavigator::locate(environment, *fileSystem_, "tmux");
}

void SystemBootstrapSteps::removeFormerLinkInBackground(fs::path launches) {
    // With no bundle there is no location to pass on, so no job is started. The job below owns
    // copies of both paths, because nothing ties its end to the lifetime of this object.
    if (!bundle_) {
        return;
    }
    // Nothing waits for it, and its answer is not used. On the interface's own pool, which says
    // when it has no thread for it (Qt's loses such a job without a word).
    background::startOnPool([location = bundle_->url(), launches] { BundleRename::removeFormerLink(location, launches); });
}

std::shared_ptr<AwaitableClock> SystemBootstrapSteps::awaitableClock() {
    return std::make_shared<TimerAwaitableClock>();
}

QClipboard* SystemBootstrapSteps::clipboard() {
    // Qt owns the clipboard, so callers must not delete it, and the QGuiApplication has to exist
    // before this is called.
    return QGuiApplication::clipboard();
}

std::optional<std::string> SystemBootstrapSteps::buildText() {
    if (!bundle_) return std::nullopt;
    return Bundle::buildText(bundle_->shortVersion(), bundle_->version());
}

namespace {

// Gathers what the updater needs to know about the installed copy. Without a bundle the result
// keeps its default values, and makeUpdates still passes it through the same steps.
AppUpdates::Copy copyOf(const std::optional<Bundle>& bundle) {
    AppUpdates::Copy copy;
    if (!bundle) return copy;
    copy.bundle = bundle->url();
    copy.feed = bundle->manifestText("updateFeed");
    copy.publicKey = bundle->manifestText("updatePublicKey");
    copy.build = bundle->version();
    // The short version is preferred, then the build version, then an empty string: no short
    // version and a build version of "214" give "214".
    copy.version = bundle->shortVersion().value_or(bundle->version().value_or(std::string()));
    copy.program = bundle->programURL();
    return copy;
}

}  // namespace

// Reads the copy and looks at its folders in the background, removing the copy an update
// replaced, then makes the updater that "Check for Updates…", the settings and the quit use.
QCoro::Task<std::shared_ptr<AppUpdates>> SystemBootstrapSteps::makeUpdates(std::shared_ptr<UserDefaults> defaults) {
    // Brings all the findings of the background job back in one value, so a single switch of
    // threads is enough.
    struct Decided {
        AppUpdates::Copy copy;
        AppUpdates::Availability availability;
        UsageSystem system;
        QList<QSslCertificate> trusted;
    };
    auto decide = [bundle = bundle_] {
        AppUpdates::Copy copy = copyOf(bundle);
        // Runs before availability() so that the folders are judged as they are after the
        // clean-up. The copy is moved into the result only once both calls have read it.
        AppUpdates::removeLeftovers(copy.bundle, copy.build);
        AppUpdates::Availability availability = AppUpdates::availability(copy);
        return Decided{std::move(copy), std::move(availability), UsageSystem::current(),
                       AppUpdates::trustedFromEnvironment()};
    };
    Decided decided = co_await inBackground(decide);
    // Being unavailable does not end the step: the updater is made all the same and receives the
    // reason with the availability. The log line relies on each unavailable answer carrying that
    // reason.
    if (!decided.availability.available()) Log::ui.info("updates: {}", *decided.availability.unavailableBecause);
    AppUpdates::Keeping keeping;
    keeping.defaults = std::move(defaults);
    keeping.system = decided.system;
    AppUpdates::Connection connection;
    connection.trusted = std::move(decided.trusted);
    co_return std::make_shared<AppUpdates>(std::move(decided.copy), std::move(decided.availability),
                                           std::move(connection), std::move(keeping));
}

std::shared_ptr<UserDefaults> SystemBootstrapSteps::userDefaults() {
    // Each call builds a new object. In the in-memory case two calls share no settings, so one
    // result should be kept and passed around.
    if (std::optional<fs::path> file = FileUserDefaults::standardFile()) {
        return std::make_shared<FileUserDefaults>(*file);
    }
    // No home folder: the settings hold for this run only.
    return std::make_shared<InMemoryUserDefaults>();
}

QCoro::Task<std::shared_ptr<WindowRegistering>> SystemBootstrapSteps::makeWindowRegistry(AppWide parts) {
    // The wait must exist before the hook that captures it, and both before WindowHost::make, so
    // that a list drawn as early as that call is already noticed.
    firstList_ = std::make_shared<FirstListWait>(std::make_shared<TimerAwaitableClock>());
    // The hook is reached through a static function and can outlive this object, so it holds its
    // own share of the wait.
    SessionListView::launchDrawn() = [wait = firstList_] {
        LaunchMetrics::recordListDrawn();
        wait->drawn();
    };
    co_return co_await WindowHost::make(std::move(parts), wallClock_);
}

QCoro::Task<> SystemBootstrapSteps::firstListDrawn() {
    // Before makeWindowRegistry has run there is nothing to wait for, and the step completes at
    // once.
    if (!firstList_) co_return;
    // This local share keeps the wait alive while the coroutine is suspended, even if the member
    // is replaced meanwhile.
    const std::shared_ptr<FirstListWait> wait = firstList_;
    co_await wait->wait();
}

void SystemBootstrapSteps::endFirstListWait() {
    // Releases the waiter as a drawn list would, but records no launch metric, since no list was
    // drawn.
    if (firstList_) firstList_->drawn();
}

QCoro::Task<> SystemBootstrapSteps::startIndexer(std::shared_ptr<const CoreServices> services) {
    // Awaiting this step covers the start() call itself; the captured services stay alive until it
    // returns.
    auto indexing = [services] { services->indexer()->start(); };
    co_await inBackground(indexing);
}

QCoro::Task<> SystemBootstrapSteps::startMachines(std::shared_ptr<const CoreServices> services) {
    auto starting = [services] {
        // Services may come without machines; the step then completes with nothing started.
        if (services->machines()) services->machines()->start();
    };
    co_await inBackground(starting);
}

QCoro::Task<> SystemBootstrapSteps::settleIndexer(std::shared_ptr<const CoreServices> services, std::stop_token stop) {
    auto settling = [services] { services->indexer()->settle(); };
    // The stop token goes to inBackground only. settle() receives none, so a stop request does not
    // reach it as an argument.
    co_await inBackground(stop, settling);
}

}  // namespace kestrow
