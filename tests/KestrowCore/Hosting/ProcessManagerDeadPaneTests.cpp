// A program that ends under an attached viewer leaves a dead pane (the private server keeps dead
// panes). tmux 3.3a dies, with every session it holds, when a client leaves such a pane whose
// program had turned on focus reporting, as Codex does. These tests run the real tmux with a
// viewer attached and a second session beside, which every way of letting go must leave running.

#include "KestrowBase/Bytes.h"
#include "KestrowTerminal/TerminalEmulator.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace testing;

// The terminal modes the agents turn on.
struct ProgramMode {
    const char* name;
    const char* sequence;
};

const std::vector<ProgramMode> programModes{
    {"focus reporting", "\\033[?1004h"},
    {"mouse tracking", "\\033[?1000h\\033[?1006h"},
    {"bracketed paste", "\\033[?2004h"},
    {"alternate screen", "\\033[?1049h"},
    {"all of them", "\\033[?1049h\\033[?1000h\\033[?1006h\\033[?2004h\\033[?1004h"},
};

enum class LetGo { stopped, endedThenDiscarded, endedThenReleasedAtQuit };

std::string nameOf(LetGo way) {
    switch (way) {
        case LetGo::stopped: return "stopped";
        case LetGo::endedThenDiscarded: return "ended by itself, then discarded";
        case LetGo::endedThenReleasedAtQuit: return "ended by itself, then released at quit";
    }
    return "";
}

// Whether a client is attached to the session: a viewer that came in time shows the dead pane
// itself, which then stays for it.
bool isViewed(const PrivateTmuxServer& tmux, const std::string& session) {
    try {
        return !tmux.tmux({"list-clients", "-t", "=" + session, "-F", "#{client_name}"}).empty();
    } catch (const std::exception&) {
        return false;
    }
}

bool hasSession(const PrivateTmuxServer& tmux, const std::string& session) {
    try {
        tmux.tmux({"has-session", "-t", "=" + session});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Gone, or a zombie nobody reaped yet.
bool processEnded(std::int32_t pid) {
    if (::kill(pid, 0) != 0) {
        return true;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A session of the tmux server's own beside one agent that runs `body` and says "ready" once it
// has set its terminal up; every way of letting go of the agent must leave the bystander.
// The viewer's bytes drawn at its size show the error in red from the left edge, its log's line
// below it.
bool showsTheLastScreen(const std::string& bytes) {
    TerminalEmulator screen(80, 24);
    screen.write(bytes);
    for (int row = 0; row + 1 < screen.rows(); ++row) {
        if (screen.snapshotLine(screen.scrollbackCount() + row, row).text == "Error: the model is not available") {
            const bool red = screen.screenLine(row).cells.at(0).foreground == TerminalColor::indexed(1);
            return red && screen.snapshotLine(screen.scrollbackCount() + row + 1, row + 1).text == "See its log.";
        }
    }
    return false;
}

struct AgentBesideABystander {
    AgentBesideABystander(const std::string& body, ProviderID provider, const std::string& readyLine = "ready") {
        fixture.tmux().tmux({"new-session", "-d", "-s", "bystander", "sleep 600"});
        manager->launch(fixture.launchOf(fixture.script("agent.sh", body)), provider, id, {});
        output.emplace(manager->io(id));
        ready = output->waitFor(readyLine);
    }
    ~AgentBesideABystander() { fixture.release(manager); }

    ManagerFixture fixture;
    std::shared_ptr<ProcessManager> manager = fixture.makeManager();
    EventRecorder events{*manager};
    const ExecutionID id = ExecutionID::random();
    const std::string session = "ks-" + id.text();
    std::optional<OutputReader> output;
    bool ready = false;
};

TEST(ProcessManagerDeadPanes, NoWayOfLettingGoOfAnAttachedPaneEndsTheOtherSessions) {
    ManagerFixture fixture;
    fixture.tmux().tmux({"new-session", "-d", "-s", "bystander", "sleep 600"});
    for (LetGo way : {LetGo::stopped, LetGo::endedThenDiscarded, LetGo::endedThenReleasedAtQuit}) {
        for (const ProgramMode& mode : programModes) {
            SCOPED_TRACE(nameOf(way) + ", " + mode.name);
            auto manager = fixture.makeManager();
            EventRecorder events(*manager);
            auto agent = fixture.script("agent.sh", std::string("printf '") + mode.sequence + "'; echo ready; read -r _");
            const ExecutionID id = ExecutionID::random();
            const std::string session = "ks-" + id.text();
            manager->launch(fixture.launchOf(agent), ProviderID::codex, id, {});
            OutputReader output(manager->io(id));
            // The viewer draws what the program printed: it is attached.
            ASSERT_TRUE(output.waitFor("ready"));
            auto viewer = ProcessManagerProbe::terminal(*manager, id);
            ASSERT_NE(viewer, nullptr);

            if (way == LetGo::stopped) {
                manager->stop(id, StopMode::hangUp);
                ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
            } else {
                ASSERT_TRUE(manager->io(id)->send(bytesOf("\r")));
                ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
                // The dead pane stays on screen under its viewer, and the view's focus moves.
                EXPECT_TRUE(hasSession(fixture.tmux(), session));
                EXPECT_TRUE(manager->io(id)->send(bytesOf("\033[O\033[I\033[O")));
                manager->io(id)->resize(100, 30);
                if (way == LetGo::endedThenDiscarded) {
                    manager->discard(id);
                } else {
                    manager->releaseEndedHostedSessions();
                }
            }

            EXPECT_TRUE(eventually([&] { return processEnded(viewer->pid()); })) << "the viewer still runs";
            EXPECT_TRUE(eventually([&] { return !hasSession(fixture.tmux(), session); }));
            ASSERT_TRUE(hasSession(fixture.tmux(), "bystander")) << "the tmux server ended with the session";
            fixture.release(manager);
        }
    }
}

// The view's focus changes are input: once the program has gone they must reach no viewer.
TEST(ProcessManagerDeadPanes, InputAfterTheEndReachesNoViewer) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "printf '\\033[?1004h'; echo ready; read -r _");
    const ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::codex, id, {});
    OutputReader output(manager->io(id));
    ASSERT_TRUE(output.waitFor("ready"));
    ASSERT_TRUE(manager->io(id)->send(bytesOf("\r")));
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));

    auto slot = ProcessManagerProbe::withEntry(*manager, id, [](auto* entry) { return entry->slot; });
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->write(bytesOf("\033[O")), TerminalSlot::Delivery::dropped);
    EXPECT_EQ(slot->pendingCount(), 0u);
    EXPECT_TRUE(manager->io(id)->send(bytesOf("typed after the end")));
}

// A stop passes nothing more of the view's to the pane, while the program is still there: it may
// end before its end is read, and the focus report the view sends as the stop's question closes
// would then reach its dead pane and take tmux 3.3a down with every session.
TEST(ProcessManagerDeadPanes, AStopPassesTheViewsInputNoFurther) {
    // It outlives the hang-up, so the stop is under way while the test looks.
    AgentBesideABystander agent("trap '' HUP; printf '\\033[?1004h'; echo ready; read -r _", ProviderID::codex);
    ASSERT_TRUE(agent.ready);
    auto slot = ProcessManagerProbe::withEntry(*agent.manager, agent.id, [](auto* entry) { return entry->slot; });
    ASSERT_NE(slot, nullptr);

    agent.manager->stop(agent.id, StopMode::hangUp);
    EXPECT_EQ(slot->write(bytesOf("\033[I")), TerminalSlot::Delivery::dropped);
    EXPECT_EQ(slot->pendingCount(), 0u);
    EXPECT_EQ(agent.fixture.tmux().format("=" + agent.session + ":", "#{pane_dead}"), "0") << "the program is no longer there";

    agent.manager->stop(agent.id, StopMode::kill);
    ASSERT_TRUE(agent.events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agent.id); }));
    EXPECT_TRUE(hasSession(agent.fixture.tmux(), "bystander")) << "the tmux server ended with the session";
}

// A stop the program outlived gives its input back so that it can be quitted in its terminal;
// quitted so, it ended by itself, and its last screen stays under its viewer like any other's.
TEST(ProcessManagerDeadPanes, AProgramQuittedAfterAStopItOutlivedKeepsItsLastScreen) {
    AgentBesideABystander agent("trap '' HUP TERM; echo ready; read -r _; echo quitted by hand", ProviderID::claude);
    ASSERT_TRUE(agent.ready);
    agent.manager->stop(agent.id, StopMode::hangUp);
    agent.manager->reopenInput(agent.id);

    ASSERT_TRUE(agent.manager->io(agent.id)->send(bytesOf("\r")));
    ASSERT_TRUE(agent.events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agent.id); }));
    EXPECT_TRUE(agent.output->waitFor("quitted by hand"));
    EXPECT_TRUE(hasSession(agent.fixture.tmux(), agent.session)) << "the pane went from under its viewer";
    EXPECT_TRUE(hasSession(agent.fixture.tmux(), "bystander"));
}

// A dead pane is kept only for the viewer showing its last screen; nothing attaches to an ended
// program again, so once that viewer has gone the pane goes too rather than staying until quit.
TEST(ProcessManagerDeadPanes, TheViewerOfAnEndedProgramTakesItsPaneWhenItGoes) {
    AgentBesideABystander agent("echo ready; read -r _", ProviderID::claude);
    ASSERT_TRUE(agent.ready);
    auto viewer = ProcessManagerProbe::terminal(*agent.manager, agent.id);
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(agent.manager->io(agent.id)->send(bytesOf("\r")));
    ASSERT_TRUE(agent.events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agent.id); }));
    EXPECT_TRUE(hasSession(agent.fixture.tmux(), agent.session)) << "the pane went from under its viewer";

    ::kill(viewer->pid(), SIGKILL);
    EXPECT_TRUE(eventually([&] { return !hasSession(agent.fixture.tmux(), agent.session); })) << "the dead pane stayed";
    EXPECT_TRUE(hasSession(agent.fixture.tmux(), "bystander"));
}

// A program that prints why it failed and ends before any viewer has attached (tmux 3.3a must not
// be attached to its dead pane) still shows what it printed: its last screen is read from the
// dead pane into the view, which draws it from the left edge with nothing scrolled away. Its pane
// goes once read, and the server keeps the other sessions.
TEST(ProcessManagerDeadPanes, AProgramThatFailsAtOnceShowsItsLastScreen) {
    for (const char* modes : {"", "\\033[?1004h"}) {
        SCOPED_TRACE(*modes ? "with focus reporting" : "plain");
        AgentBesideABystander agent(std::string("printf '") + modes +
                                        "\\033[31mError: the model is not available\\033[0m\\nSee its log.\\n'; exit 1",
                                    ProviderID::codex, "See its log.");
        EXPECT_TRUE(agent.ready) << "the view shows nothing of it: " << agent.output->text();
        ASSERT_TRUE(agent.events.waitFor([&](const ProcessEvent& event) { return isEnd(event, agent.id); }));
        EXPECT_EQ(agent.manager->execution(agent.id)->exitStatus, ExitStatus::exited(1));
        // What a person sees: the bytes drawn in the terminal. They are the dead pane's last screen
        // read back, or tmux's own drawing where the viewer attached before the program ended.
        EXPECT_TRUE(eventually([&] { return showsTheLastScreen(agent.output->text()); }))
            << "each line from the left edge, its colours kept: " << agent.output->text();
        EXPECT_TRUE(eventually([&] {
            return !hasSession(agent.fixture.tmux(), agent.session) || isViewed(agent.fixture.tmux(), agent.session);
        })) << "the dead pane stayed with nothing showing it";
        EXPECT_TRUE(hasSession(agent.fixture.tmux(), "bystander")) << "the tmux server ended with the session";
    }
}

// Whatever ended the server, its sessions say so rather than that their program ended.
TEST(ProcessManagerDeadPanes, SessionsOfAServerThatEndedSaySo) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "echo ready; exec sleep 600");
    const ExecutionID first = ExecutionID::random();
    const ExecutionID second = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::codex, first, {});
    manager->launch(fixture.launchOf(agent), ProviderID::claude, second, {});
    OutputReader firstOutput(manager->io(first));
    OutputReader secondOutput(manager->io(second));
    ASSERT_TRUE(firstOutput.waitFor("ready"));
    ASSERT_TRUE(secondOutput.waitFor("ready"));

    fixture.tmux().tmux({"kill-server"});

    for (const ExecutionID& id : {first, second}) {
        ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
        EXPECT_EQ(manager->execution(id)->exitStatus, ExitStatus::serverEnded());
    }
}

}  // namespace
}  // namespace kestrow
