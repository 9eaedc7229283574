#pragma once

#include "KestrowBase/ContinuousClock.h"
#include "KestrowCore/Console/ConsoleLauncher.h"
#include "KestrowCore/Console/ConsoleListener.h"
#include "KestrowCore/Console/StateEngine.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/Git/GitService.h"
#include "KestrowCore/Git/ProjectFileLister.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Indexing/MachineProjectResolvers.h"
#include "KestrowCore/Indexing/PlanUsageReader.h"
#include "KestrowCore/Indexing/ProjectResolver.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/Indexing/TranscriptReader.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Remote/MachineProviderSetup.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/WallClock.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace kestrow {

class RemoteMachines;

// What the machine service is made with beyond the core's own services: without both there is
// no machine service.
struct MachineServiceFactories {
    MachineMirrorFactory mirrors;
    MachineProviderFactory providers;
};

// The core services of this computer, made once at start-up in one fixed order, wired to each
// other and shared for the life of the process. Making it starts nothing (no task, socket, watch
// or timer); its only effects outside memory are the support folder and the opened database.
// There is no start or stop: start-up starts what it needs, and nothing is ever stopped.
//
// A value: copies share the same services. Services are reached on their own serialisation, from
// worker threads (every operation of theirs may block).
class CoreServices {
public:
    // The machine service exists only when `machines` is given.
    //
    // The clock, file system, watcher, command runner and process inspector are required: a
    // missing one throws MissingCollaborator before anything is made.
    //
    // Makes the support folder (0700), the database file (0600) and the launches folder (0700).
    // Throws SystemError when the support folder cannot be made (a regular file at its path is
    // refused before the database is touched) and the database's KestrowError when it cannot be
    // opened or migrated; what was made before is released.
    CoreServices(CoreConfiguration configuration, const std::vector<std::shared_ptr<const SessionProvider>>& providers,
                 std::shared_ptr<const WallClock> clock, std::shared_ptr<const FileSystemReading> fileSystem,
                 std::shared_ptr<FileSystemWatching> watcher, std::shared_ptr<CommandRunning> commandRunner,
                 std::shared_ptr<const ProcessInspecting> processInspector, TmuxChoice tmux,
                 GitCommands git, std::optional<MachineServiceFactories> machines = std::nullopt);

    // The folder of the ssh control sockets (ControlDirectory::standard): in the session's runtime
    // folder where there is one and its sockets' paths fit, so that no other account can name it
    // first. The ssh layer
    // prepares it (PrivateFolder::prepare) before each use and refuses a folder that is not ours.
    static std::filesystem::path controlDirectory();

    const CoreConfiguration& configuration() const { return configuration_; }
    const KestrowDatabase& database() const { return *database_; }
    // One store over the one database: the indexer's ingestion store, the transcript reader's and
    // the launcher's session store.
    const std::shared_ptr<SQLiteSessionStore>& store() const { return store_; }
    const std::shared_ptr<ProjectResolver>& projects() const { return projects_; }
    // This computer's git service, which the windows observe worktrees through.
    const std::shared_ptr<GitService>& git() const { return git_; }
    const std::shared_ptr<Indexer>& indexer() const { return indexer_; }
    const std::shared_ptr<ProcessManager>& processes() const { return processes_; }
    const std::shared_ptr<SessionLauncher>& launcher() const { return launcher_; }
    const std::shared_ptr<ProviderRegistry>& registry() const { return registry_; }
    const std::shared_ptr<TranscriptReader>& transcripts() const { return transcripts_; }
    const std::shared_ptr<PlanUsageReader>& planUsage() const { return planUsage_; }
    // Every local provider's roots, in provider order, as they report them (repeats kept).
    const std::vector<std::filesystem::path>& providerStorageRoots() const { return providerStorageRoots_; }
    const std::shared_ptr<ProjectFileLister>& files() const { return files_; }
    const std::shared_ptr<FileSystemWatching>& watcher() const { return watcher_; }
    const std::shared_ptr<const ProcessInspecting>& processInspector() const { return processInspector_; }
    // The container's own login-shell environment, shared by the process manager and the
    // plan-usage reader; it captures apart from the one start-up awaited.
    const std::shared_ptr<ShellEnvironment>& shellEnvironment() const { return shellEnvironment_; }
    const std::shared_ptr<MachineProjectResolvers>& machineProjects() const { return machineProjects_; }
    // The console socket ("console.sock" in the support folder), made closed: only the phone
    // console, once switched on, starts it and authorises the console it launches.
    const std::shared_ptr<ConsoleListener>& consoleListener() const { return consoleListener_; }
    const std::shared_ptr<const ConsoleLauncher>& consoleLauncher() const { return consoleLauncher_; }
    // Placeholders of the hook-driven state tracking, which is not built: made and kept, never
    // started, and no socket is opened for them.
    const std::shared_ptr<HookListener>& hookListener() const { return hookListener_; }
    const std::shared_ptr<StateEngine>& stateEngine() const { return stateEngine_; }
    // The machine service; none without its factories. Start-up calls its start() after the
    // first index pass.
    const std::shared_ptr<RemoteMachines>& machines() const { return machines_; }

private:
    std::shared_ptr<RemoteMachines> makeMachines(MachineServiceFactories factories, std::shared_ptr<const WallClock> clock,
                                                 std::shared_ptr<const ContinuousClock> continuous,
                                                 std::shared_ptr<CommandRunning> commandRunner) const;

    CoreConfiguration configuration_;
    std::shared_ptr<ProviderRegistry> registry_;
    std::vector<std::filesystem::path> providerStorageRoots_;
    std::shared_ptr<const KestrowDatabase> database_;
    std::shared_ptr<SQLiteSessionStore> store_;
    std::shared_ptr<ProjectResolver> projects_;
    std::shared_ptr<ShellEnvironment> shellEnvironment_;
    std::shared_ptr<ProcessManager> processes_;
    std::shared_ptr<GitService> git_;
    std::shared_ptr<ProjectFileLister> files_;
    std::shared_ptr<MachineProjectResolvers> machineProjects_;
    std::shared_ptr<Indexer> indexer_;
    std::shared_ptr<TranscriptReader> transcripts_;
    std::shared_ptr<PlanUsageReader> planUsage_;
    std::shared_ptr<SessionLauncher> launcher_;
    std::shared_ptr<FileSystemWatching> watcher_;
    std::shared_ptr<const ProcessInspecting> processInspector_;
    std::shared_ptr<ConsoleListener> consoleListener_;
    std::shared_ptr<const ConsoleLauncher> consoleLauncher_;
    std::shared_ptr<HookListener> hookListener_;
    std::shared_ptr<StateEngine> stateEngine_;
    std::shared_ptr<RemoteMachines> machines_;
};

}  // namespace kestrow
