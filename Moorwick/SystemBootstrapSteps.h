/*
 * Implements the start-up interface with one object that keeps the bundle, the launch guard's
 * context and the shared system objects between steps. Steps that return a task are to be awaited;
 * the others finish their work, or in one case hand it to a pool, before they return. The order
 * matters for the window steps, because makeWindowRegistry sets up the wait that the first-list
 * steps rely on.
 */
#pragma once

#include "Moorwick/BootstrapSteps.h"
#include "Moorwick/Bundle.h"
#include "Moorwick/LaunchLocationGuard.h"

#include <memory>
#include <optional>

namespace kestrow {

// A forward declaration is enough here, since a shared_ptr member may point to an incomplete type.
class FirstListWait;

// Start-up's steps over this computer: the real launch checks, folders, login shell, tmux, git,
// agents and core services. The blocking steps run off the main thread through inBackground.
class SystemBootstrapSteps final : public BootstrapSteps {
public:
    // `bundle`: the installed copy, none for a development build. `guard`: the launch check's
    // handover, clock and effects.
    SystemBootstrapSteps(std::optional<Bundle> bundle, LaunchLocationGuard::Context guard);

    QCoro::Task<bool> settleLaunchLocation() override;
    QCoro::Task<bool> settleBundleName(std::optional<std::filesystem::path> tmuxSocket) override;

    // Creates the folder when it is absent and throws SystemError when that fails.
    std::filesystem::path applicationSupportDirectory() override;
    std::filesystem::path homeDirectory() override;
    Command::Environment processEnvironment() override;

    std::shared_ptr<CommandRunning> makeCommandRunner() override;
    std::shared_ptr<FileSystemWatching> makeFileWatcher() override;
    std::shared_ptr<const FileSystemReading> fileSystem() override;
    std::shared_ptr<const ProcessInspecting> processInspector() override;
    std::shared_ptr<const WallClock> wallClock() override;

    QCoro::Task<Command::Environment> loginEnvironment(std::shared_ptr<CommandRunning> runner) override;
    // None for a development build, which has no bundle to search.
    std::optional<std::filesystem::path> auxiliaryExecutable(std::string_view name) override;
    std::optional<std::filesystem::path> consoleHelper() override;
    QCoro::Task<TmuxServer::Availability> prepareTmux(Command::Environment environment, CoreConfiguration configuration,
                                                      std::shared_ptr<CommandRunning> runner) override;
    QCoro::Task<std::optional<std::filesystem::path>> locateGit(Command::Environment environment,
                                                                std::shared_ptr<CommandRunning> runner) override;
    std::vector<std::shared_ptr<const SessionProvider>> installedProviders(
        const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& executableOverrides) override;
    // Takes the parts by value, because they are used on another thread after the call has
    // suspended.
    QCoro::Task<std::shared_ptr<const CoreServices>> makeServices(ServiceParts parts) override;
    QCoro::Task<std::optional<DatabaseProblem>> checkDatabase(std::filesystem::path file) override;
    QCoro::Task<> setDatabaseAside(std::filesystem::path file, std::filesystem::path aside) override;
    std::optional<std::filesystem::path> locateUserTmux(const Command::Environment& environment) override;
    // Returns at once and reports nothing about the outcome.
    void removeFormerLinkInBackground(std::filesystem::path launches) override;
    std::shared_ptr<AwaitableClock> awaitableClock() override;
    QClipboard* clipboard() override;
    std::shared_ptr<UserDefaults> userDefaults() override;
    std::optional<std::string> buildText() override;
    QCoro::Task<std::shared_ptr<AppUpdates>> makeUpdates(std::shared_ptr<UserDefaults> defaults) override;
    QCoro::Task<std::shared_ptr<WindowRegistering>> makeWindowRegistry(AppWide parts) override;
    // Completes at once when makeWindowRegistry has not run yet.
    QCoro::Task<> firstListDrawn() override;
    // Ends the wait without a drawn list; does nothing when no wait exists.
    void endFirstListWait() override;
    QCoro::Task<> startIndexer(std::shared_ptr<const CoreServices> services) override;
    QCoro::Task<> startMachines(std::shared_ptr<const CoreServices> services) override;
    QCoro::Task<> settleIndexer(std::shared_ptr<const CoreServices> services, std::stop_token stop) override;

    // $HOME when it is an absolute path, else the password database's home folder.
    static std::filesystem::path homeDirectoryOfUser();

private:
    // Copied into the background jobs that need it, so they never read this member from another
    // thread.
    std::optional<Bundle> bundle_;
    // Its terminate effect also serves settleBundleName.
    LaunchLocationGuard::Context guard_;
    // Background jobs and the core services share this instance with the main thread, so an
    // implementation put here has to bear calls from several threads.
    std::shared_ptr<const FileSystemReading> fileSystem_;
    std::shared_ptr<const ProcessInspecting> processInspector_;
    std::shared_ptr<const WallClock> wallClock_;
    // Told by the windows' lists.
    std::shared_ptr<FirstListWait> firstList_;
};

}  // namespace kestrow
