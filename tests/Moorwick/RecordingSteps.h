#pragma once

#include "KestrowCore/Store/DamagedDatabase.h"
#include "KestrowCore/System/FileUserDefaults.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Usage/PlanUsageWatch.h"
#include "Moorwick/BootstrapSteps.h"
#include "Moorwick/SystemBootstrapSteps.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SavedVariable.h"
#include "tests/support/TempDir.h"

#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kestrow::testing {

using namespace std::chrono_literals;

// A window registry that keeps the failure it is handed.
class RecordingRegistry final : public WindowRegistering {
public:
    QWidget* rootView(const WindowID&, QWidget*) override { return nullptr; }
    void setLaunchFailure(const std::optional<KestrowError>& failure) override { failure_ = failure; }
    const std::optional<KestrowError>& launchFailure() const override { return failure_; }

private:
    std::optional<KestrowError> failure_;
};

// Start-up's steps, each recording its name; what they answer the test sets.
class RecordingSteps final : public BootstrapSteps {
    using Path = std::filesystem::path;
public:
    explicit RecordingSteps(const TempDir& folder) : folder_(folder) {}

    std::vector<std::string> calls;
    bool launchLocationSettles = true;
    bool bundleNameSettles = true;
    // Which calls of applicationSupportDirectory throw (counted from 1).
    std::vector<int> supportFolderFailsOn;
    std::optional<std::optional<std::filesystem::path>> bundleSocket;
    TmuxServer::Availability tmux = TmuxServer::Availability::unavailable("tmux is not installed");
    std::optional<std::filesystem::path> bundledTmux;
    std::optional<std::filesystem::path> git = std::filesystem::path("/usr/bin/git");
    std::function<void()> servicesFail;
    std::function<void()> indexerFails;
    // The step that waits on the clock before it answers.
    ManualAwaitableClock* pauseLoginEnvironment = nullptr;
    // The awaited step, by its name in `calls`, that waits until the test advances `gate`.
    std::optional<std::string> pauseAt;
    // What the database check says is wrong with the database, in place of its real check.
    std::optional<DatabaseProblem> databaseDamage;
    std::shared_ptr<ManualAwaitableClock> gate = std::make_shared<ManualAwaitableClock>();
    std::shared_ptr<WindowRegistering> registry = std::make_shared<RecordingRegistry>();
    // The runner's survey period and the themes' save delay: time moves only when a test says.
    std::shared_ptr<ManualAwaitableClock> timers = std::make_shared<ManualAwaitableClock>();
    std::function<void(const std::string&)> onCall;
    // When set, the agents, the core services and the windows are made, and the index and the
    // computers started, by the program's own steps.
    std::shared_ptr<SystemBootstrapSteps> program;

    void note(const std::string& call) {
        calls.push_back(call);
        if (onCall) onCall(call);
    }
    QCoro::Task<> pauseIfAsked(const char* call) {
        if (pauseAt == call) co_await gate->sleep(1s);
    }

    QCoro::Task<bool> settleLaunchLocation() override {
        note("settle launch location");
        co_await pauseIfAsked("settle launch location");
        co_return launchLocationSettles;
    }
    QCoro::Task<bool> settleBundleName(std::optional<std::filesystem::path> tmuxSocket) override {
        note("settle bundle name");
        co_await pauseIfAsked("settle bundle name");
        bundleSocket = tmuxSocket;
        co_return bundleNameSettles;
    }
    std::filesystem::path applicationSupportDirectory() override {
        note("application support");
        ++supportCalls_;
        if (std::find(supportFolderFailsOn.begin(), supportFolderFailsOn.end(), supportCalls_) != supportFolderFailsOn.end()) {
            throw SystemError("getenv", std::nullopt, 0, "neither XDG_DATA_HOME nor HOME is an absolute path");
        }
        return asFolderPath(folder_ / "data");
    }
    std::filesystem::path homeDirectory() override {
        note("home");
        return folder_.path();
    }
    Command::Environment processEnvironment() override {
        note("process environment");
        return {{"PATH", "/usr/bin:/bin"}};
    }
    std::shared_ptr<CommandRunning> makeCommandRunner() override {
        note("command runner");
        return std::make_shared<SystemCommandRunner>(500ms);
    }
    std::shared_ptr<FileSystemWatching> makeFileWatcher() override {
        note("file watcher");
        return std::make_shared<SystemFileWatcher>(300ms);
    }
    std::shared_ptr<const FileSystemReading> fileSystem() override { return std::make_shared<SystemFileSystem>(); }
    std::shared_ptr<const ProcessInspecting> processInspector() override {
        return std::make_shared<SystemProcessInspector>();
    }
    std::shared_ptr<const WallClock> wallClock() override { return std::make_shared<SystemWallClock>(); }
    QCoro::Task<Command::Environment> loginEnvironment(std::shared_ptr<CommandRunning>) override {
        note("login environment");
        if (pauseLoginEnvironment != nullptr) {
            co_await pauseLoginEnvironment->sleep(1s);
        }
        co_await pauseIfAsked("login environment");
        co_return Command::Environment{{"PATH", "/usr/bin:/bin"}, {"HOME", folder_.path().string()}};
    }
    std::optional<std::filesystem::path> auxiliaryExecutable(std::string_view name) override {
        note("auxiliary " + std::string(name));
        return name == "tmux" ? bundledTmux : std::nullopt;
    }
    QCoro::Task<TmuxServer::Availability> prepareTmux(Command::Environment, CoreConfiguration configuration,
                                                      std::shared_ptr<CommandRunning>) override {
        note("prepare tmux");
        co_await pauseIfAsked("prepare tmux");
        preparedWith = configuration;
        co_return tmux;
    }
    QCoro::Task<std::optional<std::filesystem::path>> locateGit(Command::Environment, std::shared_ptr<CommandRunning>) override {
        note("locate git");
        co_await pauseIfAsked("locate git");
        co_return git;
    }
    std::vector<std::shared_ptr<const SessionProvider>> installedProviders(
        const ProviderContext& context, const std::map<ProviderID, std::filesystem::path>& overrides) override {
        note("installed providers");
        executableOverrides = overrides;
        ownFolders = context.ownFolders;
        if (program) return program->installedProviders(context, overrides);
        return {};
    }
    QCoro::Task<std::shared_ptr<const CoreServices>> makeServices(ServiceParts parts) override {
        note("make services");
        co_await pauseIfAsked("make services");
        // The person's home is the test's folder for the services' own shells too: they read the
        // profile of $HOME, and the account's profile may start programs (a version manager's
        // rehash, say) that write outside the test and outlive it.
        ::setenv("HOME", folder_.path().c_str(), 1);
        if (servicesFail) servicesFail();
        gitExecutable = parts.git.executable();
        tmuxPending = !parts.tmux.isKnown();
        if (program) {
            QCoro::Task<std::shared_ptr<const CoreServices>> making = program->makeServices(std::move(parts));
            co_return co_await std::move(making);
        }
        co_return std::make_shared<const CoreServices>(parts.configuration, parts.providers,
                                                       std::make_shared<SystemWallClock>(),
                                                       std::make_shared<SystemFileSystem>(), parts.watcher, parts.runner,
                                                       std::make_shared<SystemProcessInspector>(), parts.tmux, parts.git);
    }
    // The real check and move, on the test's own database file.
    QCoro::Task<std::optional<DatabaseProblem>> checkDatabase(std::filesystem::path file) override {
        note("check database");
        co_await pauseIfAsked("check database");
        // Scripted once: the check that follows the answer finds the file sound.
        if (databaseDamage) co_return std::exchange(databaseDamage, std::nullopt);
        co_return DamagedDatabase::check(file);
    }
    QCoro::Task<std::shared_ptr<AppUpdates>> makeUpdates(std::shared_ptr<UserDefaults>) override {
        note("make updates");
        co_await pauseIfAsked("make updates");
        co_return std::shared_ptr<AppUpdates>();
    }
    QCoro::Task<> setDatabaseAside(std::filesystem::path file, std::filesystem::path aside) override {
        note("set database aside");
        DamagedDatabase::setAside(file, aside);
        co_return;
    }
    // The real readings, each after its pause.
    QCoro::Task<> deliverExtraArguments(std::shared_ptr<AppSettings> settings, AppSettings::ExtraArgumentsReceiver receiver) override {
        note("deliver extra arguments");
        co_await pauseIfAsked("deliver extra arguments");
        co_await BootstrapSteps::deliverExtraArguments(std::move(settings), std::move(receiver));
    }
    QCoro::Task<> loadThemes(std::shared_ptr<ThemeModel> themes) override {
        note("load themes");
        co_await pauseIfAsked("load themes");
        co_await BootstrapSteps::loadThemes(std::move(themes));
    }
    QCoro::Task<> loadProjects(std::shared_ptr<UserProjects> projects) override {
        note("load projects");
        co_await pauseIfAsked("load projects");
        co_await BootstrapSteps::loadProjects(std::move(projects));
    }
    std::optional<std::filesystem::path> locateUserTmux(const Command::Environment&) override {
        note("locate user tmux");
        return std::filesystem::path("/usr/bin/tmux");
    }
    void removeFormerLinkInBackground(std::filesystem::path) override { note("remove former link"); }
    std::shared_ptr<AwaitableClock> awaitableClock() override {
        note("awaitable clock");
        return timers;
    }
    QClipboard* clipboard() override { return nullptr; }
    // The settings file of the test's own folder.
    std::shared_ptr<UserDefaults> userDefaults() override {
        if (!defaults) defaults = std::make_shared<FileUserDefaults>(folder_.path() / "config" / "defaults.json");
        return defaults;
    }
    std::shared_ptr<UserDefaults> defaults;
    std::optional<std::string> buildText() override { return build; }
    std::optional<std::string> build = "2.4 (310)";
    QCoro::Task<std::shared_ptr<WindowRegistering>> makeWindowRegistry(AppWide parts) override {
        note("make window registry");
        co_await pauseIfAsked("make window registry");
        given = parts;
        // What the windows are handed already runs: the runner started, the themes loaded.
        if (parts.runner && parts.runner->isStarted()) note("runner started");
        if (program) {
            QCoro::Task<std::shared_ptr<WindowRegistering>> making = program->makeWindowRegistry(std::move(parts));
            co_return co_await std::move(making);
        }
        std::shared_ptr<WindowRegistering> made = registry;
        co_return made;
    }
    QCoro::Task<> firstListDrawn() override {
        note("first list drawn");
        co_await pauseIfAsked("first list drawn");
        if (program) co_await program->firstListDrawn();
    }
    void endFirstListWait() override {
        if (program) program->endFirstListWait();
    }
    QCoro::Task<> startIndexer(std::shared_ptr<const CoreServices> services) override {
        note("start indexer");
        co_await pauseIfAsked("start indexer");
        if (indexerFails) indexerFails();
        if (program) co_await program->startIndexer(std::move(services));
    }
    QCoro::Task<> startMachines(std::shared_ptr<const CoreServices> services) override {
        note("start machines");
        co_await pauseIfAsked("start machines");
        if (program) co_await program->startMachines(std::move(services));
    }
    QCoro::Task<> settleIndexer(std::shared_ptr<const CoreServices> services, std::stop_token stop) override {
        note("settle indexer");
        co_await pauseIfAsked("settle indexer");
        if (program) co_await program->settleIndexer(std::move(services), std::move(stop));
    }

    // Stops the runner start-up made and runs the event loop until its tasks have ended: the
    // survey loop's cancelled sleep and the availability probe finish on later turns.
    void stopRunner(const std::shared_ptr<SessionRunner>& runner) {
        if (!runner) return;
        runner->stop();
        // The format watch's health loop sleeps on the same clock; it ends with the watch. So do
        // the plan-usage watch's loops, which stop with it.
        runner->formatWatch.set(nullptr);
        if (const auto usage = PlanUsageWatch::shared().get()) usage->stop();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return timers->sleepers() == 0 && runner->availability.get().size() == ProviderInstance::allLocal().size();
        }, 10000));
    }

    std::optional<CoreConfiguration> preparedWith;
    std::vector<std::filesystem::path> ownFolders;
    std::map<ProviderID, std::filesystem::path> executableOverrides;
    std::optional<std::filesystem::path> gitExecutable;
    bool tmuxPending = false;
    AppWide given;

private:
    const TempDir& folder_;
    SavedVariable savedHome_{"HOME"};
    int supportCalls_ = 0;
};

}  // namespace kestrow::testing
