#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <thread>

namespace kestrow {
namespace {

using ::testing::Contains;
using namespace testing;


std::int64_t generationOf(ProcessManager& manager, const ExecutionID& id) {
    auto hosted = ProcessManagerProbe::hosted(manager, id);
    return hosted ? hosted->generation : -1;
}

TEST(ProcessManagerViewers, AViewThatStopsReadingLosesItsViewerUntilItCatchesUp) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true, .highWaterMark = 64 * 1024, .lowWaterMark = 16 * 1024});
    auto manager = fixture.makeManager();
    auto burster = fixture.script("burster.sh", "while :; do seq 1 3000; sleep 0.02; done");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(burster), ProviderID::claude, id, {});
    std::string session = "ks-" + id.text();

    // Nobody reads: the buffer fills up and pauses the viewer; the stall watch sleeps beside the sweep.
    fixture.manualClock().waitForSleepers(2);
    fixture.manualClock().advance(std::chrono::seconds(5));
    ASSERT_TRUE(eventually([&] {
        auto hosted = ProcessManagerProbe::hosted(*manager, id);
        return hosted && hosted->droppedForStall && !ProcessManagerProbe::terminal(*manager, id);
    }));
    EXPECT_THAT(log.messages(), Contains(session + ": the view stopped reading; dropping its viewer"));
    // A dropped viewer is not attached again on its own.
    fixture.manualClock().advance(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(generationOf(*manager, id), 1);

    // Reading again brings a new viewer, and the output goes on.
    OutputReader output(manager->io(id));
    ASSERT_TRUE(eventually([&] { return generationOf(*manager, id) == 2; }));
    EXPECT_FALSE(ProcessManagerProbe::hosted(*manager, id)->droppedForStall);
    std::size_t seen = output.text().size();
    EXPECT_TRUE(eventually([&] { return output.text().size() > seen + 20000; })) << output.text().size();
    EXPECT_TRUE(manager->execution(id)->isLive());
}

TEST(ProcessManagerViewers, AnEndedViewerIsAttachedAgainAFewTimesAndTypedInputWaitsForIt) {
    LogCapture log;
    ManagerFixture fixture({.manualClock = true});
    auto manager = fixture.makeManager();
    auto agent = fixture.script("agent.sh", "exec cat");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    std::string session = "ks-" + id.text();
    OutputReader output(manager->io(id));

    auto endViewer = [&] {
        auto viewer = ProcessManagerProbe::terminal(*manager, id);
        ASSERT_TRUE(viewer);
        ::kill(viewer->pid(), SIGKILL);
        ASSERT_TRUE(eventually([&] { return !ProcessManagerProbe::terminal(*manager, id); }));
    };

    // Each recent end waits 0.2 s longer before the next attach.
    for (int end = 1; end <= 5; ++end) {
        endViewer();
        if (end == 1) {
            // Typed while there is no viewer: it reaches the next one.
            EXPECT_TRUE(manager->io(id)->send(bytesOf("typed between viewers\r")));
        }
        fixture.manualClock().waitForSleepers(2);  // the re-attach and the pane sweep
        fixture.manualClock().advance(ProcessManager::reattachDelay * end - std::chrono::milliseconds(1));
        // Short of its delay the re-attach still sleeps (advance wakes synchronously).
        EXPECT_EQ(fixture.manualClock().sleeperCount(), 2u) << end;
        EXPECT_EQ(generationOf(*manager, id), end) << end;
        fixture.manualClock().advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(eventually([&] { return generationOf(*manager, id) == end + 1; })) << end;
        if (end == 1) {
            // Seen before the next end: a viewer killed before its client read the input loses it.
            ASSERT_TRUE(output.waitFor("typed between viewers")) << output.text();
        }
    }

    // The sixth end in a row gives up.
    endViewer();
    EXPECT_TRUE(eventually([&] {
        auto messages = log.messages();
        return std::ranges::count(messages, session + ": gave up attaching after 5 viewers ended") == 1;
    }));
    fixture.manualClock().advance(std::chrono::seconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(ProcessManagerProbe::terminal(*manager, id));

    // A caller may attach again; a viewer that then lives more than 10 s starts the count anew.
    ASSERT_TRUE(manager->attach(id));
    EXPECT_FALSE(manager->attach(id));
    fixture.wallClock().advance(std::chrono::seconds(10) + std::chrono::milliseconds(1));
    endViewer();
    fixture.manualClock().waitForSleepers(2);
    fixture.manualClock().advance(ProcessManager::reattachDelay);
    EXPECT_TRUE(eventually([&] { return generationOf(*manager, id) == 8; }));
}

TEST(ProcessManagerViewers, NothingAttachesToWhatIsUnknownEndedOrBeingReleased) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EXPECT_FALSE(manager->attach(ExecutionID::random()));

    auto agent = fixture.script("agent.sh", "read -r _; exit 0");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    ProcessManagerProbe::withEntry(*manager, id, [](ProcessManager::Entry* entry) {
        entry->hosted->releasing = true;
        return 0;
    });
    auto viewer = ProcessManagerProbe::terminal(*manager, id);
    ::kill(viewer->pid(), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !ProcessManagerProbe::terminal(*manager, id); }));
    EXPECT_FALSE(manager->attach(id));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(generationOf(*manager, id), 1);
}

TEST(ProcessManagerViewers, AManagerThatGoesDetachesItsViewersAndReapsThem) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    auto agent = fixture.script("agent.sh", "exec cat");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    auto viewer = ProcessManagerProbe::terminal(*manager, id);
    ASSERT_TRUE(viewer);
    pid_t client = viewer->pid();
    viewer.reset();

    fixture.release(manager);
    // Hung up and waited for: no zombie stays behind in the process that goes on.
    EXPECT_TRUE(eventually([&] { return ::kill(client, 0) == -1 && errno == ESRCH; }));
    EXPECT_NO_THROW(fixture.tmux().tmux({"has-session", "-t", "ks-" + id.text()}));
}

// A hosted agent whose first viewer was killed, with no re-attach of its own to follow.
void launchWhoseViewerWent(ManagerFixture& fixture, ProcessManager& manager, const ExecutionID& id) {
    auto agent = fixture.script("agent.sh", "exec cat");
    manager.launch(fixture.launchOf(agent), ProviderID::claude, id, {});
    auto first = ProcessManagerProbe::terminal(manager, id);
    ASSERT_TRUE(first);
    ProcessManagerProbe::withEntry(manager, id, [](ProcessManager::Entry* entry) {
        entry->hosted->failedAttaches = ProcessManager::reattachLimit;  // no re-attach of its own
        return 0;
    });
    ::kill(first->pid(), SIGKILL);
    first.reset();
    ASSERT_TRUE(eventually([&] { return !ProcessManagerProbe::terminal(manager, id); }));
}

// A client asked to go by a hang-up takes the private server several steps, each of which goes
// over every window and every client it still holds: hundreds of viewers let go that way keep the
// server from the next start for seconds. They are killed, and a viewer that would take no hang-up
// goes all the same.
TEST(ProcessManagerViewers, AManagerThatGoesKillsItsViewersOfThePrivateServer) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    const ExecutionID id = ExecutionID::random();
    ASSERT_NO_FATAL_FAILURE(launchWhoseViewerWent(fixture, *manager, id));
    ASSERT_TRUE(ProcessManagerProbe::attachRunning(
        *manager, id, {"/bin/sh", "-c", "trap '' HUP; echo deaf; while :; do sleep 0.1; done"}));
    OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("deaf"));
    auto viewer = ProcessManagerProbe::terminal(*manager, id);
    ASSERT_TRUE(viewer);
    const pid_t deaf = viewer->pid();
    viewer.reset();

    fixture.release(manager);
    EXPECT_TRUE(eventually([&] { return ::kill(deaf, 0) == -1 && errno == ESRCH; })) << "the viewer still runs";
    EXPECT_NO_THROW(fixture.tmux().tmux({"has-session", "-t", "ks-" + id.text()}));
}

TEST(ProcessManagerViewers, AttachesRacingForOneEntryStartOneViewer) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    const ExecutionID id = ExecutionID::random();
    ASSERT_NO_FATAL_FAILURE(launchWhoseViewerWent(fixture, *manager, id));

    std::atomic<int> attached{0};
    {
        std::vector<Task> racers;
        for (int racer = 0; racer < 4; ++racer) {
            racers.emplace_back([&] {
                if (manager->attach(id)) {
                    ++attached;
                }
            });
        }
    }
    EXPECT_EQ(attached.load(), 1);
    EXPECT_EQ(generationOf(*manager, id), 2);
    OutputReader output(manager->io(id));
    EXPECT_TRUE(manager->io(id)->send(bytesOf("one viewer\r")));
    EXPECT_TRUE(output.waitFor("one viewer"));
}

TEST(ProcessManagerViewers, TheViewerEnvironmentNamesTheExecutionInLowerCase) {
    auto id = *ExecutionID::fromText("3F2A9C01-0000-4000-8000-0000000000AB");
    auto environment = ProcessManager::viewerEnvironment({{"KESTROW_EXECUTION_ID", "other"}, {"TERM", "vt100"}}, id);
    EXPECT_THAT(environment, Contains("KESTROW_EXECUTION_ID=3f2a9c01-0000-4000-8000-0000000000ab"));
    EXPECT_THAT(environment, Contains("TERM=xterm-256color"));
}

}  // namespace
}  // namespace kestrow
