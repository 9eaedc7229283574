/*
 * Builds the services in dependency order: checked collaborators first, then the registry, the
 * folders and database on disk, and at last the services that use them. Each new service is handed
 * shared pointers to the ones it needs, so a member must be set before a later line copies it;
 * moved earlier, that line would pass on a null pointer. The machine service comes last because it
 * draws on the store, registry, indexer, project resolvers, shell environment and process manager.
 * An exception on the way leaves the constructor, and the members made so far are released.
 */
#include "KestrowCore/Services/CoreServices.h"

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Required.h"
#include "KestrowCore/Hosting/ProcessManagerMachineHosting.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Remote/ControlDirectory.h"
#include "KestrowCore/Remote/RemoteMachines.h"
#include "KestrowCore/System/PrivateFiles.h"
#include "KestrowCore/System/NetworkChanges.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/UserAccount.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowCore/Tunables/RemoteMachinesTunables.h"
#include "KestrowModel/FileSystemReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace kestrow {

namespace {

namespace fs = std::filesystem;

// Given to every required() check of the constructor, so that they all name the same owner.
constexpr std::string_view service = "the core service container";

// Joins the providers' roots in list order without sorting or removing repeats: providers
// reporting {a, b} and {b} give {a, b, b}. The provider pointers are dereferenced unchecked, so
// none may be null.
std::vector<fs::path> storageRootsOf(const std::vector<std::shared_ptr<const SessionProvider>>& providers) {
    std::vector<fs::path> roots;
    for (const auto& provider : providers) {
        std::vector<fs::path> own = provider->storageRoots();
        roots.insert(roots.end(), own.begin(), own.end());
    }
    return roots;
}

// The parent of the per-launch folders, made private at once so that every launch folder lies in a
// folder of this user's alone. A failure is left to the first launch, which makes it again.
void makeLaunchesFolder(const fs::path& folder) {
    // Only SystemError is swallowed here; an exception of another type still ends the
    // construction.
    try {
        PrivateFiles::makeFolder(folder);
    } catch (const SystemError&) {
    }
}

}  // namespace

fs::path CoreServices::controlDirectory() {
    return ControlDirectory::standard();
}

// Members are initialised in the order the header declares them, not the order written here. The
// configuration, watcher and inspector parameters are moved from, so the body must use
// configuration_, watcher_ and processInspector_ instead.
CoreServices::CoreServices(CoreConfiguration configuration,
                           const std::vector<std::shared_ptr<const SessionProvider>>& providers,
                           std::shared_ptr<const WallClock> clock, std::shared_ptr<const FileSystemReading> fileSystem,
                           std::shared_ptr<FileSystemWatching> watcher, std::shared_ptr<CommandRunning> commandRunner,
                           std::shared_ptr<const ProcessInspecting> processInspector, TmuxChoice tmux,
                           GitCommands git, std::optional<MachineServiceFactories> machines)
    : configuration_(std::move(configuration)),
      watcher_(required(std::move(watcher), service, "its file watcher")),
      processInspector_(required(std::move(processInspector), service, "its process inspector")) {
    // These three have no member of their own, so they are only checked and the result is dropped.
    // The checks stand before the first step that touches the disk.
    required(clock.get(), service, "its wall clock");
    required(fileSystem.get(), service, "its file system");
    required(commandRunner.get(), service, "its command runner");
    // One clock for every interval, deadline and sleep of the services below.
    const auto continuous = std::make_shared<const SystemContinuousClock>();
    registry_ = std::make_shared<ProviderRegistry>(
        providers, ProviderRegistry::MachinePorts{fileSystem, watcher_, processInspector_, std::nullopt});
    providerStorageRoots_ = storageRootsOf(providers);

    // The only two steps that can fail; nothing of what follows exists before them.
    configuration_.createSupportDirectory();
    // Runs after the support folder is made, and unlike that step and the database's opening it
    // does not stop the construction when it fails with a SystemError.
    makeLaunchesFolder(configuration_.launchSupportDirectory());
    database_ = std::make_shared<const KestrowDatabase>(KestrowDatabase::open(configuration_.databaseURL(), *clock));
    // Dereferences database_, so the database must be open by now.
    store_ = std::make_shared<SQLiteSessionStore>(*database_, clock);

    projects_ = std::make_shared<ProjectResolver>(commandRunner, fileSystem, git);
    shellEnvironment_ = std::make_shared<ShellEnvironment>(commandRunner);
    // The last use of tmux, which is moved away; git is copied because three services take it.
    processes_ = std::make_shared<ProcessManager>(clock, shellEnvironment_, configuration_, std::move(tmux),
                                                  ProcessManager::defaultStallLimit);
    // Without a known home folder the service is given "/" instead.
    git_ = std::make_shared<GitService>(commandRunner, watcher_, git, GitService::Timing::standard(),
                                        asFolderPath(UserAccount::homeFolder().value_or("/")), continuous);
    files_ = std::make_shared<ProjectFileLister>(commandRunner, git);
    machineProjects_ = std::make_shared<MachineProjectResolvers>();
    indexer_ = Indexer::make(store_, registry_, projects_, machineProjects_, continuous);
    transcripts_ = std::make_shared<TranscriptReader>(registry_, store_);
    // The lambda holds the shell environment itself, not this container, and asks for its values
    // only when called. So nothing is captured from a shell here, and copies of the container can
    // come and go.
    planUsage_ = std::make_shared<PlanUsageReader>(
        registry_, commandRunner, [environment = shellEnvironment_] { return environment->values(); },
        configuration_.planUsageCheckDirectory());
    // Hosts its sessions through the same process manager that the console launcher, state engine
    // and machine service receive.
    launcher_ = SessionLauncher::make(registry_, std::make_shared<ProcessManagerHosting>(processes_), indexer_, store_,
                                      LaunchSettings{}, clock, processInspector_, commandRunner, fileSystem,
                                      SessionLauncherOptions{.launchesWatcher = watcher_,
                                                             .launches = configuration_.launchSupportDirectory()});
    ConsoleListener::Options console{configuration_.supportDirectory() / "console.sock", ConsoleEnvelope::appBudget,
                                     ConsoleEnvelope::helperWait};
    // The listener keeps the inspector alive for its descent checks, whoever holds it longest.
    console.descendsFrom = [inspector = processInspector_](std::int32_t pid, std::int32_t root) {
        return ConsoleListener::descendsFrom(*inspector, pid, root);
    };
    // The descent check has to be set before this line, since the options are moved into the
    // listener.
    consoleListener_ = std::make_shared<ConsoleListener>(std::move(console), *processInspector_);
    consoleLauncher_ = std::make_shared<const ConsoleLauncher>(registry_, processes_, configuration_);
    hookListener_ = std::make_shared<HookListener>(configuration_.hookSocketURL(), registry_);
    stateEngine_ = std::make_shared<StateEngine>(registry_, processes_, hookListener_, store_, processInspector_, clock);
    // Without factories machines_ stays null, so callers of machines() must test it.
    if (machines) machines_ = makeMachines(std::move(*machines), clock, continuous, commandRunner);
}

// Session hosting on machines is the process manager's, which the service tells of every
// connect, disconnect and removal.
std::shared_ptr<RemoteMachines> CoreServices::makeMachines(MachineServiceFactories factories,
                                                           std::shared_ptr<const WallClock> clock,
                                                           std::shared_ptr<const ContinuousClock> continuous,
                                                           std::shared_ptr<CommandRunning> commandRunner) const {
    // Reads members the constructor has already filled, so it may only be called once they are
    // set.
    RemoteMachines::Parameters parameters;
    parameters.configuration.files = MachineFiles(configuration_.supportDirectory());
    parameters.configuration.controlDirectory = controlDirectory();
    // With the home folder /home/sam this is /home/sam/.ssh/config; with none known it is
    // /.ssh/config.
    parameters.configuration.sshConfig = fs::path(UserAccount::homeFolder().value_or("/")) / ".ssh" / "config";
    parameters.store = store_;
    parameters.registry = registry_;
    parameters.indexer = indexer_;
    parameters.resolvers = machineProjects_;
    parameters.mirrors = std::move(factories.mirrors);
    parameters.providers = std::move(factories.providers);
    parameters.environment = [environment = shellEnvironment_] { return environment->values(); };
    parameters.local = std::move(commandRunner);
    parameters.clock = std::move(clock);
    // Captures its own copy of the clock pointer. It must stay ahead of the line that moves
    // continuous into the parameters, or the lambda would hold null and crash at its first pause.
    parameters.sleep = [continuous](Duration pause) { continuous->sleep(pause); };
    parameters.networkChanges = [] { return NetworkChanges::stream(); };
    parameters.probeDeadline = RemoteMachinesTunables::probeDeadline;
    // A new adapter over the shared process manager, separate from the hosting object made for the
    // launcher.
    parameters.hosting = std::make_shared<ProcessManagerMachineHosting>(processes_);
    parameters.continuousClock = std::move(continuous);
    return RemoteMachines::make(std::move(parameters));
}

}  // namespace kestrow
