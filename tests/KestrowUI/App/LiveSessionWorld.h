#pragma once

#include "KestrowBase/Text.h"
#include "KestrowCore/Indexing/ProviderRegistry.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <cstdlib>
#include <fstream>

// A window model over the application's real parts where they can run here: the session store on
// disk, a process manager over a private tmux server, the session launcher with the real Claude
// Code provider whose program is the fake agent script, and a runner over them fed the manager's
// events. The runner's polls and the window's timers run on the manual clock.
namespace kestrow::testing::appmodel {

struct LiveSessionWorld {
    // With `stubbornHosting`, the process manager's clock never moves, so it never follows a
    // hang-up with a kill: an agent that ignores the hang-up outlives any stop.
    // With `withTerminals`, the runner makes each execution's terminal view, as the application's does.
    explicit LiveSessionWorld(bool stubbornHosting = false, bool withTerminals = false)
        : hosting(settings(home, stubbornHosting)), stubbornHosting_(stubbornHosting) {
        if (withTerminals) terminals = std::make_unique<TerminalViewRegistry>(QGuiApplication::clipboard(), *f.timers);
        std::filesystem::create_directories(project);
        std::filesystem::create_directories(claudeRoot);
        manager = hosting.makeManager();
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        auto files = std::make_shared<SystemFileSystem>();
        auto commands = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(2000));
        auto inspector = std::make_shared<SystemProcessInspector>();
        auto watcher = std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(50));
        ProviderContext context({{"HOME", home.path().string()}, {"CLAUDE_CONFIG_DIR", claudeRoot.string()}, {"PATH", path}},
                                asFolderPath(home.path()), fixturesDirectory() / "launching" / "fake-claude.sh", files,
                                watcher, commands, inspector, std::make_shared<SystemWallClock>(), ProcessDomain::thisComputer());
        registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
            ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(manager), nullptr, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, commands, files);
        SessionRunner::Collaborators collaborators;
        collaborators.launcher = launcher;
        collaborators.processes = manager;
        collaborators.terminals = terminals.get();
        collaborators.inspector = inspector;
        collaborators.clock = f.timers.get();
        collaborators.wallClock = f.wallClock;
        runner = std::make_shared<SessionRunner>(std::move(collaborators));
        std::weak_ptr<SessionRunner> weak = runner;
        bridgeStream<ProcessEvent>(events.get(), manager->events(), [weak](ProcessEvent event) {
            if (auto shared = weak.lock()) shared->handle(event);
        });
        model = AppModel::make(AppModel::Services{store, runner, f.wallClock, f.timers, WindowID::primary(),
                                                  f.openSessions, nullptr, f.machines});
        model->files.beep = [this] { ++beeps; };
        Fixture::restored(model);
    }
    ~LiveSessionWorld() {
        model.reset();
        events.reset();
        runner.reset();
        // The views read their executions through the manager, so they go before it.
        terminals.reset();
        launcher.reset();
        registry.reset();
        // An agent that ignored every stop is ended here, so the manager's watch of it ends too.
        for (const auto& id : stubborn) {
            try {
                hosting.tmux().tmux({"kill-session", "-t", "=ks-" + id.text()});
            } catch (const std::exception&) {
            }
        }
        // Calls under way on the pool hold the manager, some until its own clock moves, and their
        // answers reach the main thread on later turns of its loop.
        std::weak_ptr<ProcessManager> gone = manager;
        manager.reset();
        EXPECT_TRUE(pumpUntil([&] {
            if (stubbornHosting_) hosting.manualClock().advance(std::chrono::milliseconds(20));
            return gone.expired() && background::pool().activeThreadCount() == 0;
        }, true));
    }

    // Runs the main thread until the condition holds, moving the manual clock in 50 ms steps
    // while something sleeps on it: no faster than real time unless `racing`, so that a process
    // that is to end has the real time its end takes.
    bool pumpUntil(const std::function<bool()>& condition, bool racing = false, int limitMilliseconds = 60000) {
        QElapsedTimer elapsed, paced;
        elapsed.start();
        paced.start();
        while (!condition()) {
            if (elapsed.elapsed() > limitMilliseconds) return false;
            if (f.timers->sleepers() > 0 && (racing || paced.elapsed() >= 50)) {
                f.timers->advance(std::chrono::milliseconds(50));
                paced.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // A session of the fake agent started through the runner in the project folder.
    SessionSummary startAgent() {
        if (!runner->availability.get().contains(claude)) {
            auto probing = runner->reprobe(claude);
            EXPECT_TRUE(pumpUntil([&] { return probing.isReady(); }));
        }
        // The start's answer lands in storage of its own: on a loaded machine it may come after
        // this wait has given up and the test has moved on.
        using Started = std::optional<std::optional<SessionKey>>;
        auto started = std::make_shared<Started>();
        auto task = [](std::shared_ptr<SessionRunner> runner, std::filesystem::path folder, ProviderInstance provider,
                       std::shared_ptr<Started> into) -> QCoro::Task<> {
            *into = co_await runner->start(folder, provider, {});
        }(runner, project, claude, started);
        EXPECT_TRUE(pumpUntil([&] { return started->has_value(); }));
        if (!*started || !**started) throw std::runtime_error("the fake agent did not start");
        SessionSummary summary = SessionStarts::provisionalSummary(***started, project, ProviderID::claude, f.wallClock->now(),
                                                              std::nullopt);
        summary.displayName = "Fix login";
        return summary;
    }
    // An agent that ignores the hang-up, recorded as a live session of the runner.
    SessionSummary startStubbornAgent() {
        const auto key = SessionKey::session(ProviderID::claude, "5f2e0000-0000-4000-8000-00000000000a");
        const auto script = hosting.script("stubborn.sh", "trap '' HUP; echo ignoring; while :; do sleep 1; done");
        auto spec = hosting.launchOf(script);
        spec.workingDirectory = project;
        const Execution execution = manager->launch(spec, ProviderID::claude, ExecutionID::random(), key);
        runner->record(SessionRunner::Running{key, execution, "Stubborn"});
        stubborn.push_back(execution.id);
        EXPECT_TRUE(pumpUntil([&] { return manager->screen(execution.id).value_or("").find("ignoring") != std::string::npos; }));
        SessionSummary summary = SessionStarts::provisionalSummary(key, project, ProviderID::claude, f.wallClock->now(), std::nullopt);
        summary.displayName = "Stubborn";
        return summary;
    }
    // Stores the conversation as the indexer would have found it in the project folder.
    SessionSummary storeConversation(const SessionKey& key, std::function<void(DiscoveredSession&)> change = nullptr) {
        DiscoveredSession found{key, ProviderID::claude, key.identifier()};
        found.title = "Fix login";
        found.workingDirectory = project;
        found.projectDirectory = project;
        found.lastActivityAt = f.wallClock->now();
        found.origin = SessionOrigin::interactive;
        if (change) change(found);
        DiscoveryBatch batch;
        batch.sessions = {found};
        store->apply(batch, claude, {}, std::nullopt);
        return *store->session(key);
    }
    // The execution's program still runs in the private tmux server (an ended one's pane may
    // stay, dead, until the session is let go).
    bool runsInTmux(const ExecutionID& execution) const {
        try {
            const auto dead = hosting.tmux().tmux({"display-message", "-p", "-t", "=ks-" + execution.text() + ":", "#{pane_dead}"});
            return text::trimmed(dead) == "0";
        } catch (const std::exception&) {
            return false;
        }
    }
    // The arguments the fake agent of a conversation was last started with.
    std::string startedArguments(const SessionKey& key) const {
        std::ifstream in(claudeRoot / "launched" / (key.identifier() + ".args"));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static ManagerFixture::Settings settings(const TempDir& home, bool stubborn) {
        ManagerFixture::Settings made;
        made.manualClock = stubborn;
        made.captured = {{"HOME", home.path().string()}, {"CLAUDE_CONFIG_DIR", (home / "claude").string()}};
        return made;
    }

    const ProviderInstance claude{std::nullopt, ProviderID::claude};
    TempDir home{"live-world"};
    std::filesystem::path project = home / "project";
    std::filesystem::path claudeRoot = home / "claude";
    Fixture f;
    ManagerFixture hosting;
    bool stubbornHosting_ = false;
    std::shared_ptr<SQLiteSessionStore> store =
        std::make_shared<SQLiteSessionStore>(KestrowDatabase::open(home / "kestrow.sqlite"), f.wallClock);
    std::shared_ptr<ProcessManager> manager;
    std::shared_ptr<ProviderRegistry> registry;
    std::shared_ptr<SessionLauncher> launcher;
    std::unique_ptr<TerminalViewRegistry> terminals;
    std::shared_ptr<SessionRunner> runner;
    std::unique_ptr<QObject> events = std::make_unique<QObject>();
    std::shared_ptr<AppModel> model;
    int beeps = 0;
    std::vector<ExecutionID> stubborn;
};

}  // namespace kestrow::testing::appmodel
