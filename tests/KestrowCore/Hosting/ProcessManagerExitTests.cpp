#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

namespace kestrow {
namespace {

using namespace testing;

bool sessionExists(const PrivateTmuxServer& tmux, const ExecutionID& id) {
    try {
        tmux.tmux({"has-session", "-t", "=ks-" + id.text()});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

TEST(ProcessManagerExits, HowAPaneProgramEndedIsReadFromItsDeadPane) {
    struct Case {
        std::string body;
        ExitStatus expected;
    };
    const std::vector<Case> cases{
        {"exit 3", ExitStatus::exited(3)},
        {"kill -KILL $$", ExitStatus::signalled(9)},
        {"kill -TERM $$", ExitStatus::signalled(15)},
        // Gone before its exit watch could be armed.
        {"exec true", ExitStatus::exited(0)},
    };
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    for (const Case& test : cases) {
        auto agent = fixture.script("agent.sh", "sleep 0.2; " + test.body);
        if (test.body == "exec true") {
            agent = fixture.script("quick.sh", test.body);
        }
        ExecutionID id = ExecutionID::random();
        manager->launch(fixture.spec(agent), ProviderID::claude, id, {});
        ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); })) << test.body;
        auto all = events.milestones();
        auto ended = std::ranges::find_if(all, [&](auto& event) { return isEnd(event, id); });
        EXPECT_EQ(endStatus(*ended), test.expected) << test.body;
        EXPECT_EQ(manager->execution(id)->exitStatus, test.expected) << test.body;
        EXPECT_FALSE(std::filesystem::exists(fixture.launches() / id.text())) << test.body;
    }
}

TEST(ProcessManagerExits, DetectorsRacingOverOneEndPostOneEvent) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "read -r _; exit 7");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.spec(agent), ProviderID::claude, id, {});
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));

    // The exit watch fires on its own; the sweep and direct reports race it.
    manager->typeLiterally("go\n", id);
    std::vector<std::thread> detectors;
    for (int round = 0; round < 3; ++round) {
        detectors.emplace_back([&] { ProcessManagerProbe::sweep(*manager); });
        detectors.emplace_back([&] { ProcessManagerProbe::paneExited(*manager, id); });
    }
    for (auto& detector : detectors) {
        detector.join();
    }
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(endsOf(events, id), 1U);
    EXPECT_EQ(manager->execution(id)->exitStatus, ExitStatus::exited(7));
    // With nothing left to watch, a sweep pass ends the sweep.
    EXPECT_FALSE(ProcessManagerProbe::sweep(*manager));
}

TEST(ProcessManagerExits, AnEndedPaneStaysOnScreenUntilDiscardedAndASessionKilledOutsideEndsUnknown) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "echo last words; read -r _; exit 0");

    ExecutionID shown = ExecutionID::random();
    manager->launch(fixture.spec(agent), ProviderID::claude, shown, {});
    OutputReader output(manager->io(shown));
    ASSERT_TRUE(output.waitFor("last words"));
    manager->typeLiterally("\n", shown);
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, shown); }));
    // The viewer keeps showing the dead pane: the session stays and the output goes on.
    EXPECT_TRUE(sessionExists(fixture.tmux(), shown));
    EXPECT_FALSE(output.hasEnded());
    EXPECT_TRUE(manager->screen(shown));
    EXPECT_FALSE(manager->press({TerminalKey::enter}, shown));

    manager->discard(shown);
    EXPECT_FALSE(manager->execution(shown));
    EXPECT_FALSE(sessionExists(fixture.tmux(), shown));
    EXPECT_TRUE(eventually([&] { return output.hasEnded(); }));
    EXPECT_EQ(endsOf(events, shown), 1U);

    ExecutionID killed = ExecutionID::random();
    manager->launch(fixture.spec(agent), ProviderID::claude, killed, {});
    fixture.tmux().tmux({"kill-session", "-t", "=ks-" + killed.text()});
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, killed); }));
    EXPECT_EQ(manager->execution(killed)->exitStatus, ExitStatus::unknown());
    // A running execution cannot be discarded.
    ExecutionID running = ExecutionID::random();
    manager->launch(fixture.spec(agent), ProviderID::claude, running, {});
    manager->discard(running);
    EXPECT_TRUE(manager->execution(running));
}

// A killed tmux server leaves its socket behind, and a program that ignores the hang-up outlives
// its pane: the next sweep still finds the server gone and ends the execution. Alone in the
// server, it cannot be told from its session killed outside, which takes an idle server with it.
TEST(ProcessManagerExits, AKilledServerEndsItsExecutionsAtTheNextSweep) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "trap '' HUP; while :; do sleep 1; done");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.spec(agent), ProviderID::claude, id, {});
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));
    const pid_t server = std::stoi(fixture.tmux().format("=ks-" + id.text() + ":", "#{pid}"));

    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(server, 0) != 0; }));
    ProcessManagerProbe::sweep(*manager);
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
    EXPECT_EQ(manager->execution(id)->exitStatus, ExitStatus::unknown());
}

}  // namespace
}  // namespace kestrow
