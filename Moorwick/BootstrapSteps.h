#pragma once

#include "KestrowCore/Tmux/TmuxChoice.h"
#include "KestrowCore/Tmux/TmuxServer.h"
#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/System/CoreConfiguration.h"
#include "KestrowCore/Services/CoreServices.h"
#include "KestrowCore/Store/DatabaseProblem.h"
#include "KestrowModel/Command.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/FileSystemWatching.h"
#include "KestrowModel/ProcessInspecting.h"
#include "KestrowModel/SessionProvider.h"
#include "KestrowModel/ProviderID.h"
#include "KestrowModel/UserDefaults.h"
#include "KestrowModel/WallClock.h"
#include "KestrowProviders/Kit/ProviderContext.h"
#include "KestrowUI/Settings/AppSettings.h"
#include "Moorwick/WindowRegistering.h"

#include <QClipboard>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrow {

class SessionOverviewModel;

class AppUpdates;
class AwaitableClock;
class FileServices;
class IndexStatus;
class MachinesModel;
class OpenSessions;
class PhoneConsole;
class SessionRunner;
class TerminalViewRegistry;
class ThemeModel;
class UserProjects;
class WelcomeState;
class FirstStop;

// Everything start-up asks of the world, one member per step: the launch checks, the folders, the
// system adapters, the login shell, tmux, git, the agents, the container, the first index pass and
// the window registry. Start-up itself (Bootstrap::run) only orders the steps, publishes what they
// give and takes the failure path; the application runs it over SystemBootstrapSteps.
//
// Main thread only; the awaited steps do their blocking work off the main thread.
class BootstrapSteps {
public:
    virtual ~BootstrapSteps() = default;

    // False: this instance ends (the step asked for that), and start-up builds nothing.
    virtual QCoro::Task<bool> settleLaunchLocation() = 0;
    virtual QCoro::Task<bool> settleBundleName(std::optional<std::filesystem::path> tmuxSocket) = 0;

    // The user's application-data folder, made when missing. Throws when the system cannot give it.
    virtual std::filesystem::path applicationSupportDirectory() = 0;
    virtual std::filesystem::path homeDirectory() = 0;
    // This process's own environment.
    virtual Command::Environment processEnvironment() = 0;

    virtual std::shared_ptr<CommandRunning> makeCommandRunner() = 0;
    virtual std::shared_ptr<FileSystemWatching> makeFileWatcher() = 0;
    virtual std::shared_ptr<const FileSystemReading> fileSystem() = 0;
    virtual std::shared_ptr<const ProcessInspecting> processInspector() = 0;
    virtual std::shared_ptr<const WallClock> wallClock() = 0;

    virtual QCoro::Task<Command::Environment> loginEnvironment(std::shared_ptr<CommandRunning> runner) = 0;
    // An auxiliary program shipped in the installed folder; none for a development build.
    virtual std::optional<std::filesystem::path> auxiliaryExecutable(std::string_view name) = 0;
    // The console's hook helper "kestrow-hook": the installed one, or in a build tree the one
    // built beside the program; none when neither is there.
    virtual std::optional<std::filesystem::path> consoleHelper() { return auxiliaryExecutable("kestrow-hook"); }
    virtual QCoro::Task<TmuxServer::Availability> prepareTmux(Command::Environment environment,
                                                              CoreConfiguration configuration,
                                                              std::shared_ptr<CommandRunning> runner) = 0;
    virtual QCoro::Task<std::optional<std::filesystem::path>> locateGit(Command::Environment environment,
                                                                        std::shared_ptr<CommandRunning> runner) = 0;
    // `executableOverrides`: the agent programs the person chose, by agent, for this run.
    virtual std::vector<std::shared_ptr<const SessionProvider>> installedProviders(
        const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& executableOverrides) = 0;

    struct ServiceParts {
        CoreConfiguration configuration;
        std::vector<std::shared_ptr<const SessionProvider>> providers;
        std::shared_ptr<FileSystemWatching> watcher;
        std::shared_ptr<CommandRunning> runner;
        // Pending where start-up makes them: the probe answers later (ProcessManager::hostIn).
        TmuxChoice tmux;
        GitCommands git;
    };
    // Throws what the container throws.
    virtual QCoro::Task<std::shared_ptr<const CoreServices>> makeServices(ServiceParts parts) = 0;
    // What keeps the store from the session database (damage, a newer version's file, no write
    // access, another program's lock), or none when it is sound or new; it reads the whole file,
    // off the main thread. None unless overridden.
    virtual QCoro::Task<std::optional<DatabaseProblem>> checkDatabase(std::filesystem::path) { co_return std::nullopt; }
    // Moves the database (and its journal) to `aside`, keeping it; throws when it cannot.
    virtual QCoro::Task<> setDatabaseAside(std::filesystem::path /*file*/, std::filesystem::path /*aside*/) { co_return; }

    // The user's own tmux, for the views of their panes.
    virtual std::optional<std::filesystem::path> locateUserTmux(const Command::Environment& environment) = 0;
    // Started and never awaited: removes the link at the installed folder's old name.
    virtual void removeFormerLinkInBackground(std::filesystem::path launches) = 0;

    // The timers of the interface: the terminal views', the runner's and the themes' waits.
    virtual std::shared_ptr<AwaitableClock> awaitableClock() = 0;
    // Where the terminal views copy to; none where there is no clipboard.
    virtual QClipboard* clipboard() = 0;
    // The person's settings and the application's remembered flags.
    virtual std::shared_ptr<UserDefaults> userDefaults() = 0;
    // This copy's version and build number, each where known, joined by one space; none for a
    // development build.
    virtual std::optional<std::string> buildText() { return std::nullopt; }
    // The application's updater, keeping its settings and usage counters in `defaults`: whether
    // this copy may update itself is decided off the main thread. None where there is no copy to
    // update (tests).
    virtual QCoro::Task<std::shared_ptr<AppUpdates>> makeUpdates(std::shared_ptr<UserDefaults> /*defaults*/) {
        co_return std::shared_ptr<AppUpdates>{};
    }

    // The store's readings start-up awaits before any window exists, each returning once done:
    // the theme library, the person's projects (their folder rules applied first), and the first
    // delivery of the agents' extra arguments to the launcher (later ones follow the settings).
    virtual QCoro::Task<> loadThemes(std::shared_ptr<ThemeModel> themes);
    virtual QCoro::Task<> loadProjects(std::shared_ptr<UserProjects> projects);
    virtual QCoro::Task<> deliverExtraArguments(std::shared_ptr<AppSettings> settings,
                                                AppSettings::ExtraArgumentsReceiver receiver);

    // The application-wide models every window shares; one of each for the whole application.
    struct AppWide {
        std::shared_ptr<const CoreServices> services;
        std::shared_ptr<SessionRunner> runner;
        std::shared_ptr<TerminalViewRegistry> terminals;
        std::shared_ptr<ThemeModel> themes;
        std::shared_ptr<OpenSessions> openSessions;
        std::shared_ptr<AwaitableClock> timers;
        std::shared_ptr<AppSettings> settings;
        // Settles once the first index pass is in; windows arrange their lists then.
        std::shared_ptr<IndexStatus> indexStatus;
        std::shared_ptr<UserProjects> userProjects;
        // The editors' shared services, with this computer's project file system.
        std::shared_ptr<FileServices> fileServices;
        // What this installation has been shown: the welcome and the one-time notices.
        std::shared_ptr<WelcomeState> welcome;
        // The application's phone console, shared by every window's model.
        std::shared_ptr<PhoneConsole> phone{};
        // Reads the overview cards' excerpts for every window that shows them.
        std::shared_ptr<SessionOverviewModel> overview{};
        // The remote computers as every window and the settings show them.
        std::shared_ptr<MachinesModel> machines{};
        // Whether stopping a session was explained once, kept in the user defaults.
        std::shared_ptr<FirstStop> firstStop{};
    };
    // Reads the saved windows first.
    virtual QCoro::Task<std::shared_ptr<WindowRegistering>> makeWindowRegistry(AppWide parts) = 0;

    // Returns once a window has drawn the store's first list, or after a bounded wait when none
    // does: the first index pass follows it, so that the two do not compete. At once unless
    // overridden.
    virtual QCoro::Task<> firstListDrawn() { co_return; }
    // Ends a wait of firstListDrawn() still under way, as the program goes: its wake is posted,
    // and the program delivers what is posted after start-up is gone, so nothing stays asleep.
    virtual void endFirstListWait() {}
    // The first index pass; throws its failure.
    virtual QCoro::Task<> startIndexer(std::shared_ptr<const CoreServices> services) = 0;
    // Starts the machine service, when there is one: after the first index pass, so that the
    // machines' stored records and their settle wait meet an index that has begun.
    virtual QCoro::Task<> startMachines(std::shared_ptr<const CoreServices> services) = 0;
    // Returns once the indexer has nothing running or queued; throws CancellationError once `stop`
    // is asked (the program ends), as a pass can wait long on a folder's hanging git.
    virtual QCoro::Task<> settleIndexer(std::shared_ptr<const CoreServices> services, std::stop_token stop) = 0;
};

}  // namespace kestrow
