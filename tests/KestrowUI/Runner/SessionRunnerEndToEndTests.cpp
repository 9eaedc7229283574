#include "KestrowBase/Json.h"
#include "KestrowCore/Hosting/ProcessManager.h"
#include "KestrowCore/Indexing/Indexer.h"
#include "KestrowCore/Launching/LaunchHosting.h"
#include "KestrowCore/Launching/SessionLauncher.h"
#include "KestrowCore/Store/KestrowDatabase.h"
#include "KestrowCore/Store/SQLiteSessionStore.h"
#include "KestrowCore/System/ShellEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowCore/System/SystemProcessInspector.h"
#include "KestrowCore/System/SystemWallClock.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/ClaudeCode/ClaudeProjectFolder.h"
#include "KestrowUI/Base/InBackground.h"
#include "KestrowUI/Base/InOwnThread.h"
#include "KestrowUI/Common/SessionStatusWording.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "KestrowUI/Runner/SessionRunnerTunables.h"
#include "KestrowUI/Terminal/KestrowTerminalView.h"
#include "KestrowUI/Terminal/TerminalViewRegistry.h"
#include "KestrowUI/Usage/FormatWatch.h"
#include "KestrowUI/Usage/UsageCounters.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/KestrowUI/Base/MainThreadStall.h"
#include "tests/support/Eventually.h"
#include "tests/support/HostedSessions.h"
#include "tests/support/LocalProviders.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/PrivateTmuxServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestRunners.h"
#include "tests/support/ThreadCount.h"
#include "tests/support/TmuxHarness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <iostream>

#include <signal.h>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the event loop until the condition holds; the runner delivers on the main thread.
bool eventuallyOnMain(const std::function<bool()>& condition, std::chrono::milliseconds patience = 30s) {
    return eventually(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return condition();
        },
        patience);
}

// Runs the event loop for `span` and answers the longest it went without a turn. `meanwhile` runs
// on the loop a little after the start.
std::chrono::milliseconds longestStall(std::chrono::milliseconds span, const std::function<void()>& meanwhile) {
    MainThreadStall stall;
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    QTimer::singleShot(100, &loop, meanwhile);
    loop.exec();
    return stall.longest();
}

bool shows(const KestrowTerminalView& view, const std::string& text) {
    const TerminalSnapshot screen = view.snapshot();
    return std::ranges::any_of(screen.lines, [&](const auto& line) { return line.text.find(text) != std::string::npos; });
}

// The runner over the real process manager, private tmux server, store and launcher, with Claude
// Code's program replaced by the fake agent script.
class RunnerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(project);
        fs::create_directories(claudeRoot);
        fs::create_directories(configuration.supportDirectory());
        tmux.writeConfiguration();
        const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        auto captured = std::make_shared<ShellEnvironment>(
            std::make_shared<CapturedEnvironmentRunner>(
                Command::Environment{{"PATH", path}, {"HOME", home.path().string()}}),
            "/bin/sh");
        processes = std::make_shared<ProcessManager>(std::make_shared<SystemWallClock>(), captured, configuration, tmux);
        auto files = std::make_shared<SystemFileSystem>();
        auto commands = std::make_shared<SystemCommandRunner>(500ms);
        auto watcher = std::make_shared<SystemFileWatcher>(50ms);
        ProviderContext context({{"HOME", home.path().string()}, {"CLAUDE_CONFIG_DIR", claudeRoot.string()}, {"PATH", path}},
                                asFolderPath(home.path()), fixturesDirectory() / "launching" / "fake-claude.sh", files,
                                watcher, commands, inspector, std::make_shared<SystemWallClock>(), ProcessDomain::thisComputer());
        registry = std::make_shared<ProviderRegistry>(
            std::vector<std::shared_ptr<const SessionProvider>>{std::make_shared<ClaudeCodeProvider>(context)},
            ProviderRegistry::MachinePorts{files, watcher, inspector, std::nullopt});
        auto resolver = std::make_shared<ProjectResolver>(commands, files, GitCommands(std::nullopt, {}, {}));
        indexer = Indexer::make(store, registry, resolver, nullptr, std::make_shared<SystemContinuousClock>());
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), indexer, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector, commands, files);
        runner = makeRunner();
    }

    void TearDown() override {
        runner.reset();
        // The cancelled survey loop leaves the clock at the event loop's next turns.
        eventuallyOnMain([&] { return clock.sleepers() == 0; });
        launcher.reset();
        indexer->stopAndSettle();
        try {
            SystemCommandRunner(100ms).run(tmux.command({"kill-server"}));
        } catch (const std::exception&) {
        }
    }

    std::shared_ptr<SessionRunner> makeRunner(TerminalViewRegistry* terminals = nullptr,
                                              std::weak_ptr<UsageCounters> usage = {}) {
        auto made = std::make_shared<SessionRunner>(
            SessionRunner::Collaborators{launcher, processes, terminals, std::nullopt, inspector, &clock,
                                         std::make_shared<SystemWallClock>()});
        made->usage = std::move(usage);
        made->start();
        return made;
    }

    SessionSummary storedSession(const std::string& session) {
        const fs::path folder = claudeRoot / "projects" / ClaudeProjectFolder::name(project.string());
        fs::create_directories(folder);
        std::ofstream(folder / (session + ".jsonl"), std::ios::app)
            << json::compactText(Json{{"type", "user"},
                                      {"cwd", project.string()},
                                      {"sessionId", session},
                                      {"message", {{"role", "user"}, {"content", "Fix the login bug"}}},
                                      {"timestamp", "2025-03-01T10:00:00Z"}})
            << "\n";
        indexer->refresh(Indexer::RefreshReason::userRequested());
        auto summary = store->session(SessionKey::session(ProviderID::claude, session));
        if (!summary) throw std::runtime_error("the index did not take the session in");
        return *summary;
    }

    std::size_t liveAgents() const { return processes->liveExecutions().size(); }

    // Awaits a runner task on the event loop while the manual clock keeps pace in small steps.
    template <class T>
    T awaitWithClock(QCoro::Task<T> task, std::chrono::milliseconds patience = 30s) {
        std::optional<T> answer;
        auto awaiting = [&]() -> QCoro::Task<> { answer = co_await std::move(task); };
        auto running = awaiting();
        if (!eventuallyOnMain(
                [&] {
                    clock.advance(20ms);
                    return answer.has_value();
                },
                patience)) {
            throw std::runtime_error("the runner's task never ended");
        }
        return *answer;
    }

    // A new application over the same private server.
    void restart(std::weak_ptr<UsageCounters> usage = {}) {
        runner.reset();
        processes = std::make_shared<ProcessManager>(
            std::make_shared<SystemWallClock>(),
            std::make_shared<ShellEnvironment>(std::make_shared<CapturedEnvironmentRunner>(Command::Environment{}), "/bin/sh"),
            configuration, tmux);
        launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), nullptr, store,
                                         LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector,
                                         std::make_shared<SystemCommandRunner>(500ms), std::make_shared<SystemFileSystem>());
        runner = makeRunner(nullptr, std::move(usage));
    }

    int tmuxServerPID() {
        auto answer = SystemCommandRunner(2s).run(tmux.command({"display-message", "-p", "#{pid}"}));
        return std::stoi(answer.outputText());
    }

    TempDir home{"runner-e2e"};
    TempDir sockets{"kr"};
    fs::path project = home / "project";
    fs::path claudeRoot = home / "claude";
    CoreConfiguration configuration = CoreConfiguration::standard(home / "data", fs::path("/bin/true"));
    // Every tmux command the runner's services give, which a test may hold back.
    std::shared_ptr<RecordingRunner> tmuxCommands = std::make_shared<RecordingRunner>();
    TmuxServer tmux{tmuxOnPath(), sockets / "tmux.sock", sockets / "tmux.conf", tmuxCommands};
    std::shared_ptr<SQLiteSessionStore> store = std::make_shared<SQLiteSessionStore>(
        KestrowDatabase::open(home / "kestrow.sqlite"), std::make_shared<SystemWallClock>());
    std::shared_ptr<SystemProcessInspector> inspector = std::make_shared<SystemProcessInspector>();
    ManualAwaitableClock clock;
    std::shared_ptr<ProcessManager> processes;
    std::shared_ptr<ProviderRegistry> registry;
    std::shared_ptr<Indexer> indexer;
    std::shared_ptr<SessionLauncher> launcher;
    std::shared_ptr<SessionRunner> runner;
};

TEST_F(RunnerEndToEnd, LaunchesANewSessionAndStopsIt) {
    int recorded = 0;
    runner->onRecorded = [&](const SessionRunner::Running&) { ++recorded; };
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key) << (runner->launchFailure.get() ? runner->launchFailure.get()->message() : "no failure");
    const auto record = runner->runningRecord(*key);
    ASSERT_TRUE(record && !record->hasEnded());
    EXPECT_EQ(record->displayName, "New Claude Code session");
    EXPECT_EQ(record->project, ProjectKey(std::nullopt, ProjectKey::canonical(project)));
    EXPECT_EQ(recorded, 1);
    EXPECT_EQ(runner->launchesUnderWay(localClaude), 0);

    // The hang-up is answered by the process manager's exit event; the stop polls every 50 ms.
    auto stopping = runner->stopAndWait(*key);
    bool answer = false;
    bool done = false;
    auto awaiting = [&]() -> QCoro::Task<> {
        answer = co_await std::move(stopping);
        done = true;
    };
    auto task = awaiting();
    ASSERT_TRUE(eventuallyOnMain([&] {
        clock.advance(50ms);
        return done;
    }));
    EXPECT_TRUE(answer);
    EXPECT_TRUE(runner->runningRecord(*key)->hasEnded()) << "a stopped session keeps its record until forgotten";
    QCoro::waitFor(runner->forget(*key));
    EXPECT_FALSE(runner->runningRecord(*key));
}

// An agent that names its session itself is launched under a provisional key; the store then lists
// its conversation under the conversation's own key. When the agent ends by itself, that listing
// still finds the ended record that wrote it: the one that holds the last screen and the pane.
TEST_F(RunnerEndToEnd, AnAgentThatEndsByItselfStillHoldsTheConversationItWrote) {
    std::ofstream(home / ".fake-own-session-id");
    std::ofstream(home / ".fake-agent-quits");
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key) << (runner->launchFailure.get() ? runner->launchFailure.get()->message() : "no failure");
    ASSERT_FALSE(key->namesConversation()) << "launched before its agent named its session";
    ASSERT_TRUE(eventuallyOnMain([&] {
        QCoro::waitFor(runner->refreshSurvey());
        return !runner->runningRecord(*key)->writing.empty();
    }));
    const auto conversation = runner->runningRecord(*key)->writing.front().sessionKey();
    ASSERT_TRUE(conversation);
    std::optional<SessionSummary> listed;
    ASSERT_TRUE(eventuallyOnMain([&] {
        indexer->refresh(Indexer::RefreshReason::userRequested());
        listed = store->session(*conversation);
        return listed.has_value();
    })) << "the store does not list the conversation the agent writes";
    ASSERT_EQ(runner->runningKey(*listed), key);

    ASSERT_TRUE(awaitWithClock(runner->submit(*key, "/quit")));
    ASSERT_TRUE(eventuallyOnMain([&] { return runner->runningRecord(*key)->hasEnded(); }));
    EXPECT_EQ(runner->runningRecord(*key)->execution.exitStatus, ExitStatus::exited(0));
    EXPECT_FALSE(runner->runningKey(*listed));
    EXPECT_EQ(runner->heldKey(*listed), key) << "the ended record that wrote the conversation still belongs to it";
}

// An ended session shown in front of one window while another closes its tab: that window gives
// it up as a hand-over, and the close was its last view. Its dead pane stays while a window shows
// it and goes with that last view.
TEST_F(RunnerEndToEnd, AnEndedSessionShownInTwoWindowsGoesFromTmuxWithItsLastView) {
    std::ofstream(home / ".fake-agent-quits");
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key) << (runner->launchFailure.get() ? runner->launchFailure.get()->message() : "no failure");
    ASSERT_TRUE(awaitWithClock(runner->submit(*key, "/quit")));
    ASSERT_TRUE(eventuallyOnMain([&] { return runner->runningRecord(*key)->hasEnded(); }));
    auto panes = [&] { return SystemCommandRunner(2s).run(tmux.command({"list-panes", "-a", "-F", "#{pane_dead}"})).outputText(); };
    ASSERT_EQ(panes(), "1\n") << "the ended agent's pane is kept for its last screen";

    appmodel::Fixture f;
    auto registry = std::make_shared<WindowRegistry>();
    auto services = [&](WindowID window) {
        return AppModel::Services{f.store, runner, f.wallClock, f.timers, std::move(window), f.openSessions, nullptr, f.machines};
    };
    auto primary = AppModel::make(services(WindowID::primary()));
    auto second = AppModel::make(services(appmodel::secondWindow()));
    registry->add(primary->registryView());
    registry->add(second->registryView());
    primary->windows = registry;
    second->windows = registry;
    const SessionSummary ended = WindowSessions::summary(*runner->runningRecord(*key));
    f.openSessions->append({ended});
    second->windowSessions().setOpenSession(ended);
    ASSERT_EQ(f.openSessions->window(ended.key), appmodel::secondWindow());

    primary->windowSessions().close(ended);
    EXPECT_FALSE(f.openSessions->contains(ended.key));
    EXPECT_FALSE(second->windowSessions().openSession());
    EXPECT_TRUE(eventuallyOnMain([&] { return !runner->runningRecord(*key); }, 10s)) << "the last view let it go";
    EXPECT_TRUE(eventuallyOnMain([&] { return panes().empty(); }, 10s)) << panes();
}

TEST_F(RunnerEndToEnd, TwoResumesOfOneConversationStartOneAgent) {
    const auto summary = storedSession("0b7c2c1e-4f1a-4c38-9d57-2a1e5b3c4d5e");
    runner->setAvailability(localClaude, launcher->availability(localClaude));
    std::optional<SessionKey> first;
    std::optional<SessionKey> second;
    int done = 0;
    auto resumeInto = [&](std::optional<SessionKey>& into) -> QCoro::Task<> {
        into = co_await runner->resume(summary, std::nullopt);
        ++done;
    };
    // Both in the same turn: the second finds the first still starting.
    auto a = resumeInto(first);
    auto b = resumeInto(second);
    ASSERT_TRUE(eventuallyOnMain([&] { return done == 2; }));
    EXPECT_EQ(first, summary.key);
    EXPECT_EQ(second, std::nullopt) << "refused as already starting";
    EXPECT_EQ(liveAgents(), 1u);

    // Once it runs, a resume brings the running one forward; a second agent beside it is refused too.
    EXPECT_EQ(QCoro::waitFor(runner->resume(summary, std::nullopt)), summary.key);
    EXPECT_EQ(QCoro::waitFor(runner->resumeAlongside(summary, std::nullopt)), summary.key);
    EXPECT_EQ(liveAgents(), 1u) << "never two writers on one transcript";
    const auto fromThePhone = QCoro::waitFor(runner->resumeIfClear(summary));
    EXPECT_EQ(fromThePhone.kind, SessionRunner::ResumeOutcome::Kind::alreadyRunning);
    EXPECT_EQ(fromThePhone.key, summary.key);
    EXPECT_EQ(liveAgents(), 1u);
}

// The usage counts (while the person shares them) tell new, resumed and taken-over sessions apart,
// with the agent's version; sessions taken over before the version is known count once it is.
TEST_F(RunnerEndToEnd, TheUsageCountsTellNewResumedAndTakenOverSessionsApart) {
    const auto summary = storedSession("5d2f7a9c-1b3e-4c6d-8e0f-2a4b6c8d0e1f");
    auto counters = std::make_shared<UsageCounters>(std::make_shared<InMemoryUserDefaults>(), true);
    counters->setSharingFromSettings(true);
    const auto counts = [&] { return counters->week.get().value_or(UsageWeek(Date{})).counts; };
    runner->usage = counters;
    const ProviderAvailability availability = launcher->availability(localClaude);
    ASSERT_TRUE(availability.usableCase() && availability.usableCase()->version);
    const std::string version = *availability.usableCase()->version;
    runner->setAvailability(localClaude, availability);
    ASSERT_TRUE(QCoro::waitFor(runner->start(project, localClaude, {})));
    ASSERT_EQ(QCoro::waitFor(runner->resume(summary, std::nullopt)), summary.key);
    EXPECT_EQ(counts()["new.claude." + version + ".local"], 1);
    EXPECT_EQ(counts()["resumed.claude." + version + ".local"], 1);

    // Each session a later run takes over counts once, whether the version came first or after.
    restart(counters);
    QCoro::waitFor(runner->adoptHostedSessions());
    runner->setAvailability(localClaude, availability);
    EXPECT_EQ(counts()["ran.claude." + version], 2);
    runner->setAvailability(localClaude, availability);
    QCoro::waitFor(runner->adoptHostedSessions());
    EXPECT_EQ(counts()["ran.claude." + version], 2) << "counted once each";
}

TEST_F(RunnerEndToEnd, ANewRunnerAdoptsWhatTheServerStillHolds) {
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    const ExecutionID execution = runner->runningRecord(*key)->execution.id;
    runner.reset();

    restart();
    const HostedSurvey survey = QCoro::waitFor(runner->adoptHostedSessions());
    EXPECT_EQ(survey.shortfall, std::nullopt);
    EXPECT_TRUE(runner->hasSurveyedHostedSessions());
    ASSERT_TRUE(runner->runningRecord(*key)) << "recorded under the key the pane carries";
    EXPECT_EQ(runner->runningRecord(*key)->execution.id, execution);
    EXPECT_EQ(runner->runningRecord(*key)->displayName, "New Claude Code session");
    EXPECT_TRUE(runner->foundOnServer.contains(execution));

    // Adopting again changes nothing: the record is live.
    const auto before = runner->running.get();
    QCoro::waitFor(runner->adoptHostedSessions());
    EXPECT_EQ(runner->running.get(), before);
}

// People who live in these agents keep hundreds of sessions. A start takes every one the server
// holds back with its terminal view, and no view's wait for its program's output holds a thread
// of the interface's pool: the core calls of the interface go on, the event loop stays free while
// the sessions idle, and one more session starts beside them.
TEST_F(RunnerEndToEnd, TwoHundredHostedSessionsAreTakenBackWithTheirViewsAndTheInterfaceStaysFree) {
    constexpr std::size_t held = 200;
    const std::vector<ExecutionID> executions = randomExecutions(held);
    for (const auto& words : hostedSessionCommands(executions, project, "echo agent $$ is waiting; exec sleep 100000")) {
        ASSERT_EQ(SystemCommandRunner(500ms).run(tmux.command(words)).exitStatus, 0);
    }
    auto views = std::make_unique<TerminalViewRegistry>(nullptr, clock);
    runner = makeRunner(views.get());
    const std::size_t threadsBefore = threadCount();

    // Each adoption forks a tmux client and asks tmux about the session: in a sanitized build on
    // a loaded machine that takes a good part of a minute for all of them.
    const auto began = std::chrono::steady_clock::now();
    const HostedSurvey survey = awaitWithClock(runner->adoptHostedSessions(), 180s);
    std::cout << "adopting " << held << " sessions took "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count()
              << " ms\n";
    EXPECT_EQ(survey.adopted.size(), held);
    EXPECT_EQ(runner->liveSessions().size(), held);
    EXPECT_EQ(views->liveViewCount(), held);
    EXPECT_TRUE(eventuallyOnMain(
        [&] {
            return std::ranges::all_of(executions, [&](const ExecutionID& id) {
                const KestrowTerminalView* view = views->existingView(id);
                return view && shows(*view, "is waiting");
            });
        },
        60s))
        << "a view shows nothing of its program";

    // Idle, a session costs no thread of its own: every tmux client's terminal is read on the
    // one shared thread of the pseudo-terminals, and a view waits for output without a thread.
    // The short checks of each adoption have ended; the pool's threads end after 5 s idle.
    std::size_t threadsIdle = 0;
    EXPECT_TRUE(eventuallyOnMain([&] {
        threadsIdle = threadCount();
        return threadsIdle <= threadsBefore + held / 20 + 8;
    })) << threadsIdle - threadsBefore << " more threads";
    std::cout << "threads for " << held << " idle hosted sessions: " << threadsIdle - threadsBefore << "\n";
    auto answer = [] { return 7; };
    int answered = 0;
    auto asking = [&]() -> QCoro::Task<> { answered = co_await inBackground(answer); };
    auto asked = asking();
    EXPECT_TRUE(eventuallyOnMain([&] { return answered == 7; })) << "the interface's pool is held";

    // A survey of all of them comes while they idle.
    const std::chrono::milliseconds stall =
        longestStall(2s, [&] { clock.advance(SessionRunnerTunables::elsewhereInterval); });
    std::cout << "longest turn of the event loop while they idle: " << stall.count() << " ms\n";
    EXPECT_LE(stall, longestTurn);

    const auto key = awaitWithClock(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key) << (runner->launchFailure.get() ? runner->launchFailure.get()->message() : "no failure");
    EXPECT_NE(views->existingView(runner->runningRecord(*key)->execution.id), nullptr);
    EXPECT_EQ(runner->liveSessions().size(), held + 1);

    // The views go, and their waits for output end with them.
    runner.reset();
    views.reset();
    EXPECT_TRUE(eventuallyOnMain([] { return background::ownThreadCallsUnderWay() == 0; }));
}

// At start the window comes before the sessions the server holds: the front tab's session is
// taken back first, each comes with its record and view while the pass still reads the others,
// and once all are in the windows hear that the server was read.
TEST_F(RunnerEndToEnd, TheFrontTabsSessionIsTakenBackFirstAndEachComesAsItIsHeld) {
    constexpr std::size_t held = 8;
    const std::vector<ExecutionID> executions = randomExecutions(held);
    for (const auto& words : hostedSessionCommands(executions, project, "echo agent $$ is waiting; exec sleep 100000")) {
        ASSERT_EQ(SystemCommandRunner(500ms).run(tmux.command(words)).exitStatus, 0);
    }
    auto views = std::make_unique<TerminalViewRegistry>(nullptr, clock);
    runner = makeRunner(views.get());
    const ExecutionID front = executions[5];
    runner->adoptFirst = {front};
    runner->expectHostedAdoption();
    EXPECT_TRUE(runner->hostedAdoptionPending.get());
    EXPECT_TRUE(runner->readsHostedLater());

    // The pass is held before it reads any other session until the first record has come.
    std::mutex gate;
    std::condition_variable opened;
    bool firstRecorded = false;
    tmuxCommands->failWhen([&](const std::vector<std::string>& arguments) {
        const bool readsAnother = std::ranges::count(arguments, "show-environment") > 0 &&
                                  std::ranges::none_of(arguments, [&](const std::string& word) {
                                      return word.find(front.text()) != std::string::npos;
                                  });
        if (readsAnother) {
            std::unique_lock lock(gate);
            opened.wait_for(lock, 5s, [&] { return firstRecorded; });
        }
        return false;
    });
    std::vector<ExecutionID> recorded;
    // How many of the sessions the process manager held when the first record came.
    std::optional<std::size_t> heldAtFirst;
    runner->onRecorded = [&](const SessionRunner::Running& record) {
        recorded.push_back(record.execution.id);
        if (heldAtFirst) return;
        heldAtFirst = static_cast<std::size_t>(
            std::ranges::count_if(executions, [&](const ExecutionID& id) { return processes->execution(id).has_value(); }));
        std::lock_guard lock(gate);
        firstRecorded = true;
        opened.notify_all();
    };
    int surveyed = 0;
    runner->onHostedSurveyed = [&] { ++surveyed; };

    const HostedSurvey survey = awaitWithClock(runner->adoptHostedSessions(), 180s);
    tmuxCommands->failWhen(nullptr);
    ASSERT_EQ(survey.adopted.size(), held);
    EXPECT_EQ(survey.adopted.front().execution.id, front);
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(recorded.front(), front);
    EXPECT_EQ(heldAtFirst, std::optional<std::size_t>(1)) << "the first session waited for the others";
    // Each once, though both the early delivery and the pass's answer carry it.
    std::vector<ExecutionID> sorted = recorded;
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << "a session was taken in twice";
    EXPECT_EQ(recorded.size(), held);
    EXPECT_EQ(views->liveViewCount(), held);
    EXPECT_FALSE(runner->hostedAdoptionPending.get());
    EXPECT_TRUE(runner->hasSurveyedHostedSessions());
    EXPECT_EQ(surveyed, 1);
    runner.reset();
    views.reset();
}

// Under a launcher that watches the launch folders, as the program's: idle surveys keep the last
// reports, and a status line the agent's relay writes again still reaches them.
TEST_F(RunnerEndToEnd, AStatusLineWrittenWhileTheSurveysKeepTheirReportsIsSeen) {
    runner.reset();
    launcher = SessionLauncher::make(registry, std::make_shared<ProcessManagerHosting>(processes), indexer, store,
                                     LaunchSettings{}, std::make_shared<SystemWallClock>(), inspector,
                                     std::make_shared<SystemCommandRunner>(500ms), std::make_shared<SystemFileSystem>(),
                                     SessionLauncherOptions{.launchesWatcher = std::make_shared<SystemFileWatcher>(20ms),
                                                            .launches = configuration.launchSupportDirectory()});
    runner = makeRunner();
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    runner->stop();  // the test's surveys alone
    const ExecutionID id = runner->runningRecord(*key)->execution.id;
    const fs::path statusLine = processes->statusLineReport(id);
    const auto write = [&](double cost) {
        std::ofstream(statusLine.string() + ".new") << R"({"session_id":"s","cost":{"total_cost_usd":)" << cost << "}}";
        fs::rename(statusLine.string() + ".new", statusLine);
    };
    const auto costAfterSurveys = [&](double cost) {
        return eventuallyOnMain([&] {
            QCoro::waitFor(runner->refreshSurvey());
            auto found = runner->reports.get().find(id);
            return found != runner->reports.get().end() && found->second.costUSD == cost;
        });
    };
    write(1.25);
    ASSERT_TRUE(costAfterSurveys(1.25));
    // Past the surveys the watch is still being set up in: the reports stand while nothing changes.
    for (int survey = 0; survey <= StatusLineChanges::untrustedTakes + 2; ++survey) QCoro::waitFor(runner->refreshSurvey());
    const auto revision = runner->reports.revision();
    QCoro::waitFor(runner->refreshSurvey());
    EXPECT_EQ(runner->reports.revision(), revision);
    write(2.5);
    EXPECT_TRUE(costAfterSurveys(2.5));
}

TEST_F(RunnerEndToEnd, AStaleSurveyAnswerIsDropped) {
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    runner->stop();  // no loop surveys meanwhile
    // A survey begun first but answered after a later one was applied changes nothing.
    runner->surveyOrder.applied = runner->surveyOrder.begun + 1;
    runner->noteWriting(*key, {});
    int changed = 0;
    runner->onWritingChanged = [&] { ++changed; };
    QCoro::waitFor(runner->refreshSurvey());
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(runner->runningRecord(*key)->writing.empty());
    // The next survey is the newest: applied, and it sees what the agent writes.
    ASSERT_TRUE(eventuallyOnMain([&] {
        QCoro::waitFor(runner->refreshSurvey());
        return !runner->runningRecord(*key)->writing.empty();
    }));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(runner->surveyOrder.applied, runner->surveyOrder.begun);
}

TEST_F(RunnerEndToEnd, ASurveyLikeTheLastIsLaidAgainOverRecordsChangedSinceAndAnIdleOneChangesNothing) {
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    runner->stop();  // the test's surveys alone
    ASSERT_TRUE(eventuallyOnMain([&] {
        QCoro::waitFor(runner->refreshSurvey());
        return !runner->runningRecord(*key)->writing.empty();
    }));
    const std::vector<LiveConversation> writing = runner->runningRecord(*key)->writing;
    const auto revision = runner->running.revision();
    int changed = 0;
    runner->onWritingChanged = [&] { ++changed; };
    for (int survey = 0; survey < 3; ++survey) QCoro::waitFor(runner->refreshSurvey());
    EXPECT_EQ(runner->running.revision(), revision);
    EXPECT_EQ(changed, 0);

    // The register says what it said, but the record no longer does: the next survey mends it.
    runner->noteWriting(*key, {});
    changed = 0;
    QCoro::waitFor(runner->refreshSurvey());
    EXPECT_EQ(runner->runningRecord(*key)->writing, writing);
    EXPECT_EQ(changed, 1);
}

TEST_F(RunnerEndToEnd, ThePhonesTextIsPastedThenSentAndAGivenUpLaunchIsForgotten) {
    const auto started = QCoro::waitFor(runner->startReporting(project, localClaude, {}));
    ASSERT_TRUE(started.launched()) << (started.error ? started.error->message() : "");
    const SessionKey key = *started.key;
    // The end marker of a bracketed paste would let what follows it run as keys: it never arrives.
    EXPECT_TRUE(awaitWithClock(runner->submit(key, "fix the \x1b[201~login\x07 bug")));
    ASSERT_TRUE(eventuallyOnMain([&] {
        auto text = QCoro::waitFor(runner->screen(key));
        return text && text->find("fix the login bug") != std::string::npos;
    })) << QCoro::waitFor(runner->screen(key)).value_or("no screen");
    EXPECT_EQ(QCoro::waitFor(runner->screen(key))->find("[201~"), std::string::npos);

    awaitWithClock([&]() -> QCoro::Task<bool> {
        co_await runner->abandonLaunch(key);
        co_return true;
    }());
    EXPECT_FALSE(runner->runningRecord(key)) << "hung up, ended and forgotten";
    EXPECT_FALSE(QCoro::waitFor(runner->press(key, {TerminalKey::enter})));
    EXPECT_FALSE(QCoro::waitFor(runner->submit(key, "again")));
}

TEST_F(RunnerEndToEnd, AFreshSessionIsNotYetHeldAgainstItsRegister) {
    auto watch = std::make_shared<FormatWatch>(std::make_shared<InMemoryUserDefaults>(), Date{}, std::nullopt);
    runner->setFormatWatch(watch);
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    const ExecutionID id = runner->runningRecord(*key)->execution.id;
    QCoro::waitFor(runner->refreshSurvey());
    EXPECT_FALSE(runner->pastStartup().contains(id)) << "its transcript shows nothing newer than the start";
    EXPECT_EQ(watch->streak(localClaude), 0);

    // Idle surveys of the same records and the same store ask it nothing; the first prompt the
    // index takes in is still seen.
    runner->stop();
    for (int survey = 0; survey < 3; ++survey) QCoro::waitFor(runner->refreshSurvey());
    EXPECT_FALSE(runner->pastStartup().contains(id));
    const fs::path folder = claudeRoot / "projects" / ClaudeProjectFolder::name(project.string());
    ASSERT_TRUE(eventually([&] { return fs::exists(folder) && !fs::is_empty(folder); }));
    const fs::path transcript = fs::directory_iterator(folder)->path();
    std::ofstream(transcript, std::ios::app)
        << json::compactText(Json{{"type", "user"},
                                  {"cwd", project.string()},
                                  {"sessionId", transcript.stem().string()},
                                  {"message", {{"role", "user"}, {"content", "Now the tests"}}},
                                  {"timestamp", "2099-01-01T10:00:00Z"}})
        << "\n";
    indexer->refresh(Indexer::RefreshReason::userRequested());
    EXPECT_TRUE(eventuallyOnMain([&] {
        QCoro::waitFor(runner->refreshSurvey());
        return runner->pastStartup().contains(id);
    }));
}

TEST_F(RunnerEndToEnd, AnIncompleteReadingOfTheServerIsAskedAgainUntilComplete) {
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    restart();
    int surveyed = 0;
    runner->onHostedSurveyed = [&] { ++surveyed; };
    LogCapture log;

    // A server that does not answer (stopped) gives an incomplete reading.
    const int server = tmuxServerPID();
    ASSERT_EQ(kill(server, SIGSTOP), 0);
    struct GoesOn {
        int pid;
        ~GoesOn() { kill(pid, SIGCONT); }
    } goesOn{server};
    const HostedSurvey first = QCoro::waitFor(runner->adoptHostedSessions());
    ASSERT_TRUE(first.shortfall);
    EXPECT_EQ(runner->hostedShortfall.get(), first.shortfall);
    EXPECT_FALSE(runner->hasSurveyedHostedSessions());
    EXPECT_FALSE(runner->runningRecord(*key));
    ASSERT_TRUE(runner->isAskingAgainForHostedSessions());

    // The first retry, 2 s later, still finds it stopped; the next waits 4 s.
    const auto sleepingBefore = clock.sleepers();
    clock.advance(2s);
    ASSERT_TRUE(eventuallyOnMain([&] { return clock.sleepers() == sleepingBefore; })) << "the retry came back";
    EXPECT_TRUE(runner->hostedShortfall.get());
    ASSERT_EQ(kill(server, SIGCONT), 0);
    clock.advance(3s);
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(runner->runningRecord(*key)) << "not before the 4 s wait has passed";
    clock.advance(1s);
    ASSERT_TRUE(eventuallyOnMain([&] { return runner->runningRecord(*key).has_value(); }));
    EXPECT_TRUE(eventuallyOnMain([&] { return !runner->isAskingAgainForHostedSessions(); }));
    EXPECT_EQ(runner->hostedShortfall.get(), std::nullopt);
    EXPECT_TRUE(runner->hasSurveyedHostedSessions());
    EXPECT_EQ(surveyed, 1);
    const auto messages = log.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "this computer's tmux server was read on the 2 survey after the launch's"),
              messages.end());
}

// Whether the process ignores SIGHUP, as its status in /proc says.
bool ignoresHangUp(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigIgn:")) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGHUP - 1))) != 0;
    }
    return false;
}

// The private server killed under an agent that ignores the hang-up: the agent runs on without
// its pane, and its record has not ended (no banner says it has) until its process ends.
TEST_F(RunnerEndToEnd, AnAgentThatOutlivesItsKilledServerHasNotEndedUntilItsProcessEnds) {
    std::ofstream(home / ".fake-agent-ignores-hangup").put('\n');
    const auto key = QCoro::waitFor(runner->start(project, localClaude, {}));
    ASSERT_TRUE(key);
    const std::optional<SessionRunner::Running> started = runner->runningRecord(*key);
    ASSERT_TRUE(started && started->execution.process);
    const pid_t agent = started->execution.process->pid();
    // The stand-in sets its trap a moment after it starts; a server killed before that ends it.
    ASSERT_TRUE(eventually([&] { return ignoresHangUp(agent); })) << "the agent never came to ignore the hang-up";
    LogCapture log;
    const std::string outlives = started->execution.id.text() + " runs on without its pane in tmux; it ends when its process does";

    const int server = tmuxServerPID();
    ASSERT_EQ(kill(server, SIGTERM), 0);
    ASSERT_TRUE(eventually([&] { return kill(server, 0) != 0; }));
    // The manager has looked once it said so, or once it ended the record.
    ASSERT_TRUE(eventuallyOnMain([&] {
        const auto messages = log.messages();
        return std::ranges::find(messages, outlives) != messages.end() || runner->runningRecord(*key)->hasEnded();
    }));
    ASSERT_EQ(kill(agent, 0), 0) << "the agent ignored the hang-up and runs on";
    for (int turn = 0; turn < 20; ++turn) QCoreApplication::processEvents();
    EXPECT_FALSE(runner->runningRecord(*key)->hasEnded()) << ExitWording::endedSentence(
        runner->runningRecord(*key)->execution.exitStatus.value_or(ExitStatus::unknown()));

    ASSERT_EQ(kill(-agent, SIGKILL), 0);
    ASSERT_TRUE(eventuallyOnMain([&] { return runner->runningRecord(*key)->hasEnded(); }));
    EXPECT_EQ(ExitWording::endedSentence(*runner->runningRecord(*key)->execution.exitStatus), "The process has ended.");
}

}  // namespace
}  // namespace kestrow::testing
