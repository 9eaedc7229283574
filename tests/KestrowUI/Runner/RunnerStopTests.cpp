#include "KestrowUI/Base/StreamBridge.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace kestrow::testing {
namespace {

// A runner over a real process manager and private tmux server, fed the manager's events as at
// start-up, with its stop polls on a manual clock.
struct StopFixture {
    explicit StopFixture(ManagerFixture::Settings settings = {}) : hosting(settings) {
        manager = hosting.makeManager();
        SessionRunner::Collaborators collaborators;
        collaborators.processes = manager;
        collaborators.clock = &clock;
        runner = std::make_shared<SessionRunner>(std::move(collaborators));
        std::weak_ptr<SessionRunner> weak = runner;
        bridgeStream<ProcessEvent>(events.get(), manager->events(), [weak](ProcessEvent event) {
            if (auto shared = weak.lock()) shared->handle(event);
        });
    }
    ~StopFixture() {
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000));
        events.reset();
        runner.reset();
        hosting.release(manager);
    }

    SessionKey launch(const std::string& body) {
        const auto key = SessionKey::session(ProviderID::claude, ExecutionID::random().text());
        const Execution execution = manager->launch(hosting.launchOf(hosting.script("agent.sh", body)), ProviderID::claude,
                                                    ExecutionID::random(), key);
        runner->record(SessionRunner::Running{key, execution, "Claude Code session"});
        return key;
    }
    bool ended(const SessionKey& key) const {
        return QTest::qWaitFor([&] {
            auto record = runner->runningRecord(key);
            return record && record->hasEnded();
        }, 10000);
    }
    // Runs the runner's stop-and-wait to its answer, moving the manual clock while it polls. Where
    // the program is to end, no faster than real time: its end takes real time, however loaded
    // the machine.
    bool stopAndWait(const SessionKey& key, bool pacedToRealTime = true) {
        std::optional<bool> answer;
        auto waiting = [&]() -> QCoro::Task<> { answer = co_await runner->stopAndWait(key); };
        auto task = waiting();
        QElapsedTimer paced;
        paced.start();
        while (!answer) {
            if (clock.sleepers() > 0 && (!pacedToRealTime || paced.elapsed() >= 50)) {
                clock.advance(std::chrono::milliseconds(50));
                paced.restart();
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return *answer;
    }

    ManagerFixture hosting;
    ManualAwaitableClock clock;
    std::shared_ptr<ProcessManager> manager;
    std::shared_ptr<SessionRunner> runner;
    std::unique_ptr<QObject> events = std::make_unique<QObject>();
};

// Only an end that followed the person's stop reads as stopped: an agent that exits on its own,
// and a stop asked of a session that had already ended, leave no mark; forgetting the session
// takes its mark with it.
TEST(RunnerStop, RecordsTheStopsThePersonAskedForUntilTheSessionIsForgotten) {
    StopFixture f;
    const auto stopped = f.launch("exec cat");
    const auto exited = f.launch("exit 3");

    EXPECT_TRUE(f.stopAndWait(stopped));
    ASSERT_TRUE(f.ended(stopped));
    EXPECT_TRUE(f.runner->wasStopAsked(stopped));

    ASSERT_TRUE(f.ended(exited));
    EXPECT_FALSE(f.runner->wasStopAsked(exited));
    EXPECT_TRUE(f.stopAndWait(exited));
    EXPECT_FALSE(f.runner->wasStopAsked(exited));

    auto forgetting = f.runner->forget(stopped);
    EXPECT_TRUE(QTest::qWaitFor([&] { return forgetting.isReady(); }, 10000));
    EXPECT_FALSE(f.runner->runningRecord(stopped));
    EXPECT_TRUE(f.runner->stopsAsked.get().empty());
}

// An agent that ignores the hang-up outlives the runner's stop timeout: the stop answers that the
// process did not stop, and the session still runs. What its view sends reaches it again, as the
// person is told to quit it in its terminal: the stop had closed its input before the hang-up.
// When it then quits, it ended by itself, not by the stop that failed.
TEST(RunnerStop, AStopThatTimesOutAnswersFalseAndLeavesTheSessionRunningAndTypedInto) {
    ManagerFixture::Settings settings;
    settings.manualClock = true;  // the manager's own escalation to a kill never comes
    StopFixture f(settings);
    const auto key = f.launch("trap '' HUP; echo ignoring; while read -r line; do echo \"heard $line\"; [ \"$line\" = quit ] && exit 0; done");
    const ExecutionID id = f.runner->runningRecord(key)->execution.id;
    OutputReader output(f.manager->io(id));
    ASSERT_TRUE(output.waitFor("ignoring")) << output.text();

    EXPECT_FALSE(f.stopAndWait(key, false));
    EXPECT_FALSE(f.runner->runningRecord(key)->hasEnded());

    EXPECT_TRUE(f.manager->io(id)->send(bytesOf("quit\r")));
    EXPECT_TRUE(output.waitFor("heard quit")) << output.text();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.runner->runningRecord(key)->hasEnded(); }, 10000));
    EXPECT_FALSE(f.runner->wasStopAsked(key)) << "it ended by itself";
}

}  // namespace
}  // namespace kestrow::testing
