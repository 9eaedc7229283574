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
        manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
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
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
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
    manager->launch(fixture.launchOf(agent), ProviderID::claude, shown, {});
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
    manager->launch(fixture.launchOf(agent), ProviderID::claude, killed, {});
    fixture.tmux().tmux({"kill-session", "-t", "=ks-" + killed.text()});
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, killed); }));
    EXPECT_EQ(manager->execution(killed)->exitStatus, ExitStatus::unknown());
    // A running execution cannot be discarded.
    ExecutionID running = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, running, {});
    manager->discard(running);
    EXPECT_TRUE(manager->execution(running));
}

// With their exit watches cancelled, only the sweep can see these ends: a pane whose program
// ended, a session killed outside whose program ignores the hang-up, and one killed while another
// session came. A pass that finds the layout as its last full listing left it asks tmux only for
// the dead panes; any pane that came or went makes it read them all.
TEST(ProcessManagerExits, TheSweepAsksForTheDeadPanesAloneWhileNoPaneCameOrWentAndStillSeesEveryEnd) {
    // The sweep's own task never wakes: each pass is this test's.
    ManagerFixture fixture({.manualClock = true});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "trap '' HUP; read -r _; exit 4");
    const std::vector<ExecutionID> ids{ExecutionID::random(), ExecutionID::random(), ExecutionID::random(),
                                       ExecutionID::random()};
    for (const ExecutionID& id : ids) {
        manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
        ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));
        ProcessManagerProbe::withEntry(*manager, id, [](auto* entry) {
            entry->hosted->exitWatch->cancel();
            entry->hosted->exitWatch = nullptr;
        });
    }
    const auto& [ends, killed, replaced, stays] = std::tie(ids[0], ids[1], ids[2], ids[3]);
    RecordingRunner& commands = fixture.tmux().runner();
    // Whether the passes since the last look read every pane; and which executions ended.
    const auto sweep = [&] {
        commands.clear();
        ProcessManagerProbe::sweep(*manager);
        std::vector<bool> full;
        for (const auto& words : commands.invocationsOf("display-message")) {
            if (std::ranges::find(words, "list-panes") != words.end()) full.push_back(std::ranges::find(words, "-f") == words.end());
        }
        return full;
    };
    const auto live = [&] {
        std::vector<bool> running;
        for (const ExecutionID& id : ids) running.push_back(manager->execution(id)->isLive());
        return running;
    };
    EXPECT_EQ(sweep(), std::vector<bool>{true}) << "the first pass reads every pane";
    EXPECT_EQ(sweep(), std::vector<bool>{false});
    EXPECT_EQ(live(), (std::vector<bool>{true, true, true, true}));

    manager->typeLiterally("\n", ends);
    // Once tmux knows how it ended, the pass reads the ending without waiting on the clock.
    ASSERT_TRUE(eventually([&] {
        if (fixture.tmux().format("=ks-" + ends.text() + ":", "#{pane_dead_status}").empty()) {
            fixture.tmux().tmux({"run-shell", "true"});
            return false;
        }
        return true;
    }));
    EXPECT_EQ(sweep(), std::vector<bool>{false}) << "a pane that died leaves the layout as it was";
    EXPECT_EQ(live(), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(manager->execution(ends)->exitStatus, ExitStatus::exited(4));

    const pid_t killedProgram = manager->execution(killed)->process->pid();
    fixture.tmux().tmux({"kill-session", "-t", "=ks-" + killed.text()});
    // Its read fails once the pane is gone; until then it runs on, and has not ended.
    ASSERT_TRUE(eventually([&] { return ::kill(killedProgram, 0) != 0; }));
    EXPECT_EQ(sweep(), (std::vector<bool>{false, true}));
    EXPECT_EQ(live(), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(manager->execution(killed)->exitStatus, ExitStatus::unknown());

    // As many sessions as before, but not the same ones.
    fixture.tmux().tmux({"new-session", "-d", "-s", "ks-" + ExecutionID::random().text(), "sleep 30"});
    fixture.tmux().tmux({"kill-session", "-t", "=ks-" + replaced.text()});
    EXPECT_EQ(sweep(), (std::vector<bool>{false, true}));
    EXPECT_EQ(live(), (std::vector<bool>{false, false, false, true}));

    for (int pass = 1; pass < ProcessManager::sweepsPerFullListing; ++pass) EXPECT_EQ(sweep(), std::vector<bool>{false});
    EXPECT_EQ(sweep(), std::vector<bool>{true}) << "every so many passes, every pane is read whatever the layout says";
    EXPECT_EQ(live(), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(endsOf(events, ends) + endsOf(events, killed) + endsOf(events, replaced), 3U);
}

// A killed tmux server leaves its socket behind: the next sweep still finds it gone. A program
// that ends with its pane ends with the server; one that ignores the hang-up outlives its pane and
// has not ended while its process runs, whoever looks. It ends when that process does.
TEST(ProcessManagerExits, AKilledServerEndsWhatEndedWithItAndAProgramThatOutlivesItEndsWithItsProcess) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto outliving = fixture.script("outliving.sh", "trap '' HUP; while :; do sleep 1; done");
    auto ending = fixture.script("ending.sh", "read -r _; exit 0");
    const ExecutionID outlives = ExecutionID::random();
    const ExecutionID ends = ExecutionID::random();
    for (const auto& [id, agent] : {std::pair{outlives, outliving}, std::pair{ends, ending}}) {
        manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
        ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));
    }
    const pid_t server = std::stoi(fixture.tmux().format("=ks-" + outlives.text() + ":", "#{pid}"));
    const pid_t agent = manager->execution(outlives)->process->pid();
    LogCapture log;

    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return ::kill(server, 0) != 0; }));
    ProcessManagerProbe::sweep(*manager);
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, ends); }));
    EXPECT_EQ(manager->execution(ends)->exitStatus, ExitStatus::serverEnded());
    ASSERT_EQ(::kill(agent, 0), 0) << "the program that ignores the hang-up still runs";
    ProcessManagerProbe::sweep(*manager);
    ProcessManagerProbe::paneExited(*manager, outlives);
    EXPECT_TRUE(manager->execution(outlives)->isLive()) << "ended while its process runs";
    EXPECT_EQ(endsOf(events, outlives), 0U);
    const auto messages = log.messages();
    EXPECT_EQ(std::ranges::count(messages, outlives.text() + " runs on without its pane in tmux; it ends when its process does"), 1);

    ASSERT_EQ(::kill(-agent, SIGKILL), 0);
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, outlives); }));
    // It ended by itself, after the server: nothing says the server took it.
    EXPECT_EQ(manager->execution(outlives)->exitStatus, ExitStatus::unknown());
    EXPECT_EQ(endsOf(events, outlives), 1U);
}

}  // namespace
}  // namespace kestrow
