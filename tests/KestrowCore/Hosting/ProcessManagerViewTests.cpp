/*
 * Opens views on panes of tmux servers that the manager under test did not start, and checks what
 * opening, closing and stopping a view does to the program shown there. Each test makes a fixture
 * with its tmux switched off, records the manager's events, and hands openView a pane address, a
 * navigator for that server and the pane's process id. Results are read from the events, from the
 * sessions on the person's server, and from signal 0 sent to the program. An ended view stays
 * known to the manager until it is discarded.
 */
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TmuxHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace kestrow {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using namespace testing;

// The person's own tmux server, running one program in its session "main".
struct PersonsTmux {
    explicit PersonsTmux(const std::string& program)
        : harness(80, 24, program),
          navigator(std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500)), tmuxOnPath(),
                    harness.socketPath()) {}

    // Uses tmux's ids rather than positions, giving an address such as main:@0.%0, which still
    // names the same pane after windows are moved.
    TmuxNavigator::Target target() const {
        return *TmuxNavigator::Target::parse(harness.format("#{session_name}:#{window_id}.#{pane_id}"));
    }
    std::int32_t pid() const { return std::stoi(harness.format("#{pane_pid}")); }
    // The "=" asks for an exact name. A bare name also matches as a prefix, so a session ending in
    // -10 could pass for the one ending in -1.
    bool hasSession(const std::string& name) const {
        return harness.tryRun({"has-session", "-t", "=" + name}).exitStatus == 0;
    }

    // Declared before the navigator because members are initialised in this order, and the
    // navigator's constructor reads the harness's socket path.
    TmuxHarness harness;
    TmuxNavigator navigator;
};

TEST(ProcessManagerViews, AViewShowsThePersonsPaneAndEndsOnceWithItsProgram) {
    ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    // The read holds the program open during the first checks; the return sent later lets it exit.
    PersonsTmux person(fixture.script("person.sh", "echo person-ready; read -r _; exit 0").string());

    Execution view = manager->openView(person.target(), person.navigator, person.pid(), ProviderID::claude,
                                       fixture.folder().path());

    EXPECT_TRUE(view.isView);
    ASSERT_TRUE(view.host.as<ExecutionHost::ForeignTmux>());
    EXPECT_EQ(view.host.as<ExecutionHost::ForeignTmux>()->target, person.target().address());
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, view.id); }));
    // An id that begins 3f2a9c01-0000 gives kestrow-view-3f2a9c01-1.
    std::string viewSession = "kestrow-view-" + view.id.text().substr(0, 8) + "-1";
    EXPECT_EQ(ProcessManagerProbe::hosted(*manager, view.id)->session, viewSession);
    EXPECT_TRUE(eventually([&] { return person.hasSession(viewSession); }));
    OutputReader output(manager->io(view.id));
    EXPECT_TRUE(output.waitFor("person-ready")) << output.text();
    EXPECT_EQ(manager->screen(view.id), std::nullopt);

    person.harness.sendBytes("\r");
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, view.id); }));
    // The script exits 0, yet the status is unknown: the program is a child of the person's tmux
    // server, and only a parent can collect an exit status.
    EXPECT_EQ(manager->execution(view.id)->exitStatus, ExitStatus::unknown());
    // Checked once without polling, so the view's session has to be gone by the time the end is
    // reported.
    EXPECT_FALSE(person.hasSession(viewSession));
    EXPECT_TRUE(eventually([&] { return output.hasEnded(); }));
    // The person closing the tab right after changes nothing more.
    manager->closeView(view.id);
    // Leaves time for a second end event to arrive; counting at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(endsOf(events, view.id), 1U);
}

TEST(ProcessManagerViews, ClosingAViewLeavesThePersonsSessionAndProgramRunning) {
    ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    PersonsTmux person(fixture.script("person.sh", "exec cat").string());
    std::int32_t pid = person.pid();
    Execution view = manager->openView(person.target(), person.navigator, pid, ProviderID::codex, fixture.folder().path());
    std::string viewSession = ProcessManagerProbe::hosted(*manager, view.id)->session;
    ASSERT_TRUE(eventually([&] { return person.hasSession(viewSession); }));

    manager->closeView(view.id);

    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, view.id); }));
    EXPECT_FALSE(person.hasSession(viewSession));
    EXPECT_TRUE(person.hasSession("main"));
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    manager->discard(view.id);
    EXPECT_FALSE(manager->execution(view.id));
    // Quitting never stops what a view shows.
    EXPECT_TRUE(manager->stopAll(true).empty());
    EXPECT_EQ(::kill(pid, 0), 0);
}

TEST(ProcessManagerViews, AStopReachesTheViewedProgramButNeverCodexsBackgroundService) {
    LogCapture log;
    ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto codex = fixture.script("codex", "while :; do sleep 0.1; done");
    // Both views in this test pass ProviderID::codex, so the provider alone cannot be what spares
    // this one; the two differ in the command line that runs in the pane.
    PersonsTmux service(codex.string() + " app-server");
    PersonsTmux agent(fixture.script("agent.sh", "exec cat").string());

    std::int32_t servicePID = service.pid();
    Execution serviceView =
        manager->openView(service.target(), service.navigator, servicePID, ProviderID::codex, fixture.folder().path());
    manager->stop(serviceView.id, StopMode::hangUp);
    manager->stop(serviceView.id, StopMode::kill);
    // A signal that was sent after all gets time to take effect before the process is looked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(::kill(servicePID, 0), 0);
    EXPECT_TRUE(manager->execution(serviceView.id)->isLive());
    EXPECT_THAT(log.messages(), Contains(fmt::format("declined to signal pid {}: it is Codex's background service, "
                                                     "which every Codex session open here shares",
                                                     servicePID)));
    // A refused stop must leave no escalation behind either, or a later step could still reach the
    // service.
    EXPECT_FALSE(ProcessManagerProbe::hasEscalation(*manager, serviceView.id));

    Execution agentView =
        manager->openView(agent.target(), agent.navigator, agent.pid(), ProviderID::codex, fixture.folder().path());
    // The script sets no trap, so a hang-up is enough to end it, and the view ends with its
    // program.
    manager->stop(agentView.id, StopMode::hangUp);
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agentView.id); }));
}

}  // namespace
}  // namespace kestrow
