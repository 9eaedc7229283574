#include "KestrowUI/App/AppModelSessionListHost.h"
#include "KestrowUI/Machines/RemoteNotes.h"
#include "KestrowUI/Sessions/CompactSessionRow.h"
#include "KestrowUI/Sessions/OpenSessionRow.h"
#include "KestrowUI/Sessions/CloseOrStopButton.h"
#include "KestrowUI/Window/SessionTab.h"
#include "KestrowUI/Window/WindowTabs.h"
#include "tests/KestrowUI/App/AppModelFixture.h"
#include "tests/support/MachineIDs.h"
#include "tests/support/ScriptedMachineService.h"
#include "tests/support/ScriptedProjectFileSystem.h"

#include "KestrowModel/UserDefaults.h"
#include "KestrowUI/Editor/FileServices.h"

#include <QDateTime>

namespace kestrow::testing::appmodel {
namespace {

using namespace std::chrono_literals;

const MachineID studio = *MachineID::fromRawValue("0000000000000002");
const MachineID unlisted = *MachineID::fromRawValue("00000000000000ff");

MachineStatus statusOf(const MachineID& id, std::string name, MachineState state) {
    MachineStatus status{Machine{id, "linux:" + id.rawValue(), std::move(name), "dest", "macmini"}, std::move(state)};
    status.hasIndexSettled = true;
    status.mirror.isFirstSyncDone = true;
    return status;
}

MachineStatus connected(const MachineID& id, std::string name, Date at) {
    MachineStatus status = statusOf(id, std::move(name), MachineState::connected());
    status.facts = MachineFacts{};
    status.facts->home = "/home/ana";
    status.facts->connectedAt = at;
    return status;
}

// A window over two computers: "mini", out of reach, and "Studio", connected; sessions are told
// to the runner as running there and opened as tabs.
struct RemoteFixture : Fixture {
    std::shared_ptr<ScriptedMachineService> service = std::make_shared<ScriptedMachineService>();
    std::shared_ptr<AppModel> window;
    int beeps = 0;

    RemoteFixture() {
        machines = std::make_shared<MachinesModel>(service);
        machines->apply({statusOf(mini, "mini", MachineState::unreachable(Date{}, "timed out")),
                         connected(studio, "Studio", wallClock->now())},
                        true);
        window = model();
        runner->machines = machines;
        window->files.beep = [this] { ++beeps; };
    }
    SessionSummary run(const std::string& text, ExecutionHost::Form host, std::string workingDirectory = "/home/ana/app") {
        Execution running = execution(std::move(host));
        running.workingDirectory = workingDirectory;
        runner->record(SessionRunner::Running{key(text), running});
        SessionSummary summary = summaryOf(text);
        window->windowSessions().open(summary, false);
        return summary;
    }
    SessionSummary kept(const std::string& text) {
        SessionSummary summary = summaryOf(text);
        openSessions->add(summary);
        openSessions->markAwaiting({summary.key});
        return summary;
    }
    std::optional<std::string> note() const {
        const auto latest = window->sessionMachines().notes->latest.get();
        return latest ? std::optional(latest->text) : std::nullopt;
    }
};

using Overlay = RemoteSessionWording::Overlay;

// The cover of a computer out of reach says when it is tried again by itself, on a tab that
// shows a session there and on one kept until the computer answers.
TEST(AppModelRemoteSessions, TheCoverOfAComputerOutOfReachSaysWhenItIsTriedAgain) {
    RemoteFixture f;
    const QDateTime at(QDate(2027, 1, 4), QTime(14, 2, 7));
    const Date next{std::chrono::milliseconds(at.toMSecsSinceEpoch())};
    f.machines->apply({statusOf(mini, "mini", MachineState::unreachable(Date{}, "timed out", next)),
                       connected(studio, "Studio", f.wallClock->now())},
                      true);
    const auto held = f.run("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"});
    const auto kept = f.kept("claude:k2@a1b2c3d4e5f60718");
    const std::string title = "mini is unreachable \u00b7 Reconnecting\u2026";
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(held, std::nullopt),
              (Overlay{title, "The next try is at 14:02:07.", Overlay::Action::tryNow, true}));
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(kept, std::nullopt),
              (Overlay{title,
                       "If this session is still running there, it comes back here once mini answers. The next try is at "
                       "14:02:07.",
                       Overlay::Action::tryNow, true}));
}

// What each kind of execution on a computer that dropped out of reach shows and refuses: held
// and view sessions are covered and cannot be stopped; one on its own connection is neither
// covered nor refused, and says that it ends with its connection.
TEST(AppModelRemoteSessions, HeldViewAndDirectSessionsOnAComputerOutOfReach) {
    RemoteFixture f;
    const auto held = f.run("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"});
    const auto view = f.run("claude:v1@a1b2c3d4e5f60718", ExecutionHost::RemoteForeignTmux{mini, "t:1.0"});
    const auto direct = f.run("claude:d1@a1b2c3d4e5f60718", ExecutionHost::RemoteDirect{mini});
    const Overlay unreachable{"mini is unreachable \u00b7 Reconnecting\u2026", std::nullopt, Overlay::Action::tryNow, true};
    const std::string notStopped = "mini is unreachable, so this session can't be stopped now.";
    const std::string endsWithConnection = "Not kept running: this session ends when the connection to mini does.";

    struct Row {
        const char* kind;
        SessionSummary summary;
        std::optional<Overlay> overlay;
        std::optional<std::string> refusal;
        std::optional<std::string> note;
    };
    for (const auto& row : std::vector<Row>{{"held", held, unreachable, notStopped, std::nullopt},
                                            {"view", view, unreachable, notStopped, std::nullopt},
                                            {"direct", direct, std::nullopt, std::nullopt, endsWithConnection}}) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(f.window->sessionMachines().remoteOverlay(row.summary, std::nullopt), row.overlay);
        EXPECT_EQ(f.window->sessionMachines().closeRefusal(row.summary), row.refusal);
        EXPECT_EQ(f.window->sessionMachines().connectionBoundNote(row.summary), row.note);
        const auto facts = SessionTab::facts(f.window->tabs(), row.summary, 0);
        EXPECT_EQ(CloseOrStopButton::face(facts.session, facts.isRunning, facts.closeRefusal, facts.isRunning,
                                          facts.machineName(), facts.stopHelp)
                      .accessibleName,
                  "Stop " + row.summary.displayName + " on mini");
    }
    EXPECT_EQ(f.window->sessionMachines().closeButtonHelp(held), notStopped + " Ctrl+Shift+W only puts the view away.");
    EXPECT_EQ(f.window->sessionMachines().closeButtonHelp(direct),
              "Stop the agent's process on mini, not just its reply. The conversation is kept, and Ctrl+Shift+W only "
              "puts the view away.");
    EXPECT_EQ(f.window->tabs().tabHelp(direct, f.wallClock->now()), direct.displayName + "\n" + endsWithConnection);
    // The list's open row says the same as the tab.
    AppModelSessionListHost list(f.window, nullptr);
    const auto openRow = OpenSessionRow::make(list, direct, 0, f.wallClock->now(), false);
    EXPECT_NE(openRow.help.find(endsWithConnection), std::string::npos) << openRow.help;

    // The same held session once its computer is back: nothing covers it and it can be stopped.
    f.machines->apply({connected(mini, "mini", f.wallClock->now()), connected(studio, "Studio", f.wallClock->now())}, true);
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(held, std::nullopt), std::nullopt);
    EXPECT_EQ(f.window->sessionMachines().closeRefusal(held), std::nullopt);
}

// The close-or-stop button on a tab asks the window for its help: a session held on a computer
// names that computer, one held here keeps this computer's wording, one out of reach says why.
TEST(AppModelRemoteSessions, TheTabsCloseButtonSpeaksOfTheSessionsComputer) {
    RemoteFixture f;
    const auto onStudio = f.run("claude:t1@0000000000000002", ExecutionHost::RemoteTmux{studio, "sock", "t1"});
    const auto onMini = f.run("claude:t2@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "t2"});
    const auto here = f.run("claude:t3", ExecutionHost::Tmux{"sock", "t3"}, "/Users/ana/app");
    const WindowTabs& host = f.window->tabs();
    const auto tooltip = [&](const SessionSummary& summary) {
        const auto facts = SessionTab::facts(host, summary, 0);
        return CloseOrStopButton::face(facts.session, facts.isRunning, facts.closeRefusal, facts.isRunning,
                                       facts.machineName(), facts.stopHelp)
            .tooltip;
    };
    EXPECT_EQ(tooltip(onStudio),
              "Stop the agent's process on Studio, not just its reply. The conversation is kept, and Ctrl+Shift+W only "
              "puts the view away.");
    EXPECT_EQ(tooltip(onMini), "mini is unreachable, so this session can't be stopped now. Ctrl+Shift+W only puts the view away.");
    EXPECT_EQ(tooltip(here), CloseOrStopButton::stopHelp);
}

// The terminals beside a session: a held one on a computer out of reach cannot be closed and
// keeps its ended session's tab, counted with every terminal of the list; a terminal on its own
// connection never counts as out of reach.
TEST(AppModelRemoteSessions, TerminalsBesideASessionOnAComputerOutOfReach) {
    RemoteFixture f;
    const SessionSummary stopped = summaryOf("claude:s1@a1b2c3d4e5f60718");
    f.window->windowSessions().open(stopped, false);
    Execution ended = execution(ExecutionHost::RemoteTmux{mini, "sock", "a"});
    ended.exitStatus = ExitStatus::exited(0);
    Execution held = execution(ExecutionHost::RemoteTmux{mini, "sock", "b"});
    held.workingDirectory = "/home/ana/app/";
    Execution direct = execution(ExecutionHost::RemoteDirect{mini});
    direct.workingDirectory = "/srv";
    f.runner->shells.shells.set({{stopped.key, {SessionShells::Shell{ended}, SessionShells::Shell{held}}}});

    EXPECT_EQ(f.window->sessionMachines().closeRefusal(stopped),
              "mini is unreachable, so the terminals beside this session can't be closed now.");
    EXPECT_EQ(f.window->sessionMachines().shellCloseHelp(held), "mini is unreachable, so this terminal can't be closed now.");
    EXPECT_EQ(f.window->sessionMachines().shellOverlay(held),
              (Overlay{"mini is unreachable \u00b7 Reconnecting\u2026", std::nullopt, Overlay::Action::tryNow, true}));
    EXPECT_EQ(f.window->sessionMachines().shellHelp(held), "mini: /home/ana/app");
    EXPECT_EQ(f.window->sessionMachines().shellCloseHelp(direct), "Close this terminal \u2014 it asks first while something runs in it");
    EXPECT_EQ(f.window->sessionMachines().shellOverlay(direct), std::nullopt);
    EXPECT_EQ(f.window->sessionMachines().shellHelp(direct),
              "mini: /srv\nNot kept running: this terminal ends when the connection to mini does.");
}

// A computer still connected that stops answering: the link can take half a minute to be known
// dead, so its held and viewed sessions and their terminals are covered as soon as the survey
// leaves their state unknown, and uncovered once it answers again. Sessions elsewhere stay open.
TEST(AppModelRemoteSessions, PanesOnAConnectedComputerThatStopsAnsweringAreCoveredWhileTheirStateIsUnknown) {
    RemoteFixture f;
    const auto held = f.run("claude:h1@0000000000000002", ExecutionHost::RemoteTmux{studio, "sock", "s"});
    const auto view = f.run("claude:v1@0000000000000002", ExecutionHost::RemoteForeignTmux{studio, "t:1.0"});
    const auto here = f.run("claude:l1", ExecutionHost::Tmux{"sock", "ks-l1"}, "/Users/ana/app");
    Execution shell = execution(ExecutionHost::RemoteTmux{studio, "sock", "sh"});
    shell.role = ExecutionRole::shell;
    const SessionMachines& machines = f.window->sessionMachines();
    const Overlay waiting{"Waiting for Studio to answer\u2026",
                          "If this session is still running there, it comes back here once Studio answers.", std::nullopt, true};

    const auto covers = [&] {
        return std::vector<std::optional<Overlay>>{machines.remoteOverlay(held, std::nullopt), machines.remoteOverlay(view, std::nullopt),
                                                   machines.shellOverlay(shell), machines.remoteOverlay(here, std::nullopt)};
    };
    const std::vector<std::optional<Overlay>> none(4, std::nullopt);
    EXPECT_EQ(covers(), none);

    f.runner->unansweredInstances.set({ProviderInstance{studio, ProviderID::claude}});
    ASSERT_TRUE(f.runner->isOwnStateUnknown(held));
    EXPECT_EQ(covers(), (std::vector<std::optional<Overlay>>{waiting, waiting, Overlay{waiting.title, std::nullopt, std::nullopt, true},
                                                             std::nullopt}));

    f.runner->unansweredInstances.set({});
    EXPECT_EQ(covers(), none);
}

// A tab restored before its computer's server answered: covered while the computer connects,
// waiting for 30 seconds of connection and then saying it has not answered, told why when the
// sessions there could not be read, and let go once they have been listed.
TEST(AppModelRemoteSessions, ATabKeptUntilItsComputerAnswers) {
    RemoteFixture f;
    const auto onStudio = f.kept("claude:k1@0000000000000002");
    const auto onMini = f.kept("claude:k2@a1b2c3d4e5f60718");
    const std::string comesBack = "If this session is still running there, it comes back here once Studio answers.";

    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onStudio, std::nullopt), (Overlay{"Waiting for Studio to answer\u2026", comesBack, std::nullopt, true}));
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onStudio, f.wallClock->now() + 30s).value_or(Overlay{}).title,
              "Waiting for Studio to answer\u2026");
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onStudio, f.wallClock->now() + 31s),
              (Overlay{"Studio hasn't answered since it connected", comesBack, std::nullopt, false}));
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onMini, std::nullopt),
              (Overlay{"mini is unreachable \u00b7 Reconnecting\u2026",
                       "If this session is still running there, it comes back here once mini answers.",
                       Overlay::Action::tryNow, true}));
    EXPECT_EQ(f.window->sessionMachines().closeRefusal(onStudio),
              "Whether this session is running on Studio is unknown until Studio answers, so it stays listed.");

    // A runtime folder that cannot be named in a terminal wins over waiting.
    MachineStatus unsafe = connected(studio, "Studio", f.wallClock->now());
    unsafe.checklist = {MachineCheck::runtimeFolder("/run/ok", true), MachineCheck::runtimeFolder("/run/it's", false)};
    f.machines->apply({statusOf(mini, "mini", MachineState::off()), unsafe}, true);
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onStudio, std::nullopt).value_or(Overlay{}).title,
              "Sessions on Studio can be listed but not opened live");
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onMini, std::nullopt).value_or(Overlay{}).action, Overlay::Action::connect);

    // Answered, but its sessions could not be read: the mark stays, with the reason.
    f.runner->hostingShortfalls.set({{studio, "  tmux said no\n"}});
    f.runner->answeredMachines.set({studio});
    f.window->sessionMachines().machineAnswered(studio);
    EXPECT_TRUE(f.window->sessionMachines().isAwaitingServer(onStudio));
    EXPECT_EQ(f.window->sessionMachines().remoteOverlay(onStudio, std::nullopt).value_or(Overlay{}).detail,
              "If this session is still running there, it comes back here once they can be read.\ntmux said no");
    EXPECT_EQ(f.window->sessionMachines().closeRefusal(onStudio),
              "Whether this session is running on Studio is unknown until Moorwick's sessions there can be read, so "
              "it stays listed.");

    f.runner->listedMachines.set({studio});
    f.window->sessionMachines().machineAnswered(studio);
    EXPECT_FALSE(f.window->sessionMachines().isAwaitingServer(onStudio));
    EXPECT_TRUE(f.window->sessionMachines().isAwaitingServer(onMini)) << "only the answering computer's tabs are let go";
}

TEST(AppModelRemoteSessions, ConnectAsksTheServiceForTheSessionsComputer) {
    RemoteFixture f;
    const auto onMini = f.kept("claude:k2@a1b2c3d4e5f60718");
    f.window->sessionMachines().connectMachine(onMini);
    f.window->sessionMachines().connectMachine(summaryOf("claude:local"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.service->recorded().empty(); }, 10000));
    EXPECT_EQ(f.service->recorded(), std::vector<std::string>{"connect " + mini.rawValue()});
}

// Files of this computer dropped onto a terminal on a computer are refused with a beep and a
// note naming where it runs; a terminal here takes them.
TEST(AppModelRemoteSessions, DropsOntoTerminalsOnAComputerAreRefusedWithANote) {
    RemoteFixture f;
    const auto held = f.run("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"});
    const auto stoppedElsewhere = summaryOf("claude:x1@00000000000000ff");
    f.window->windowSessions().open(stoppedElsewhere, false);
    const auto local = f.run("claude:local", ExecutionHost::Tmux{"s", "p"});
    Execution localShell = execution(ExecutionHost::Tmux{"s", "q"});
    Execution directShell = execution(ExecutionHost::RemoteDirect{studio});
    f.runner->shells.shells.set({{held.key, {SessionShells::Shell{localShell}, SessionShells::Shell{directShell}}}});

    EXPECT_FALSE(f.window->terminalLinks().dropRefusal(local.key));
    EXPECT_FALSE(f.window->terminalLinks().dropRefusalForShell(localShell.id)) << "a shell here takes the files, whatever its session";
    const std::vector<std::pair<std::function<void()>, std::string>> refused{
        {f.window->terminalLinks().dropRefusal(held.key), "mini"},
        {f.window->terminalLinks().dropRefusal(stoppedElsewhere.key), "another computer"},
        {f.window->terminalLinks().dropRefusalForShell(directShell.id), "Studio"}};
    int beeps = 0;
    for (const auto& [refuse, name] : refused) {
        ASSERT_TRUE(refuse) << name;
        refuse();
        EXPECT_EQ(f.beeps, ++beeps);
        EXPECT_EQ(f.note(), "A file on this computer can't be handed to a session on " + name + " yet.");
    }
    f.timers->advance(RemoteNotesTunables::duration);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.note(); }, 10000)) << "the note goes after its time";
}

TEST(AppModelRemoteSessions, TheClickedPathOfAText) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"src/main.cpp:12:3", "src/main.cpp"},
        {"  file:///home/ana/a%20b.txt\n", "/home/ana/a b.txt"},
        {"FILE:///etc/hosts", "/etc/hosts"},
        {"https://example.com/a", std::nullopt},
        {"file://", std::nullopt},
    };
    for (const auto& [text, path] : cases) EXPECT_EQ(TerminalLinks::remotePath(text), path) << text;
}

// A path printed by a program on a computer is looked up there, never on this computer: what its
// computer does not have is searched for in the files panel's project there (none here: a beep),
// and on a computer whose files cannot be had the path is copied, with a note.
TEST(AppModelRemoteSessions, AClickedPathIsLookedUpOnItsComputerNeverHere) {
    RemoteFixture f;
    auto remote = std::make_shared<ScriptedProjectFileSystem>(mini);
    FileSystems systems;
    systems.remote = [remote](MachineID machine) -> QCoro::Task<std::shared_ptr<const ProjectFileSystem>> {
        co_return machine == mini ? remote : nullptr;
    };
    AppModel::Services services{f.store, f.runner, f.wallClock, f.timers, WindowID::primary(), f.openSessions,
                                std::make_shared<FileServices>(systems, std::make_shared<InMemoryUserDefaults>(), f.timers),
                                f.machines};
    f.window = AppModel::make(std::move(services));
    std::vector<std::string> copied;
    int opened = 0;
    f.window->files.copyToPasteboard = [&](const std::string& text) { copied.push_back(text); };
    f.window->files.desktop.openExternally = [&](const QUrl&) { ++opened; return true; };
    f.window->files.beep = [&] { ++f.beeps; };
    const auto held = f.run("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"});

    // A web address is taken by the window's link opener, as every terminal's is.
    EXPECT_TRUE(f.window->terminalLinks().linkOpener(held.key)("https://example.com"));
    ASSERT_TRUE(f.window->terminalLinks().linkOpener(held.key)("src/main.cpp:3"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.beeps == 1; }, 10000));
    EXPECT_TRUE(copied.empty());

    const auto onStudio = f.run("claude:h2@0000000000000002", ExecutionHost::RemoteTmux{studio, "sock", "s"});
    ASSERT_TRUE(f.window->terminalLinks().linkOpener(onStudio.key)("notes.txt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !copied.empty(); }, 10000));
    EXPECT_EQ(copied, std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(f.note(), "Copied a path on Studio");
    EXPECT_EQ(opened, 0) << "nothing of this computer is opened for a remote program's output";
}

// Rows on a computer say where their folder is and, while it is out of reach, why; the badge of
// a computer no longer in the settings still names it.
TEST(AppModelRemoteSessions, RowHelpNamesTheComputer) {
    RemoteFixture f;
    SessionSummary onStudio = summaryOf("claude:r1@0000000000000002");
    onStudio.workingDirectory = "/srv/app/";
    SessionSummary onMini = summaryOf("claude:r2@a1b2c3d4e5f60718");
    onMini.workingDirectory = "/";
    SessionSummary gone = summaryOf("claude:r3@00000000000000ff");
    SessionSummary local = summaryOf("claude:r4");
    local.workingDirectory = "/home/me/app";

    EXPECT_EQ(f.window->sessionMachines().rowHelp(onStudio), "Studio: /srv/app");
    EXPECT_EQ(f.window->sessionMachines().rowHelp(onMini), "mini: /\n" + f.machines->badges.get().at(mini).tooltip);
    const auto unknown = f.window->sessionMachines().machineBadge(unlisted);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->name, "another computer");
    EXPECT_EQ(f.window->sessionMachines().rowHelp(gone), gone.displayName + "\n" + unknown->tooltip);
    EXPECT_EQ(f.window->sessionMachines().rowHelp(local), SessionWording::rowHelp(local));
}

// A folder's "New Session" in the list is greyed, with the reason beneath it, while its computer
// is out of reach; the list's host tells the window's reason, not a default of none.
TEST(AppModelRemoteSessions, TheListTellsWhyNoSessionCanStartOnAComputerOutOfReach) {
    RemoteFixture f;
    AppModelSessionListHost host(f.window, nullptr);
    ProjectRef onMini{"/srv/app"};
    onMini.machine = mini;
    ProjectRef onStudio{"/srv/app"};
    onStudio.machine = studio;
    const auto reason = host.newSessionBlockedReason(onMini);
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("mini"), std::string::npos) << *reason;
    EXPECT_EQ(host.newSessionBlockedReason(onStudio), std::nullopt);
    EXPECT_EQ(host.newSessionBlockedReason(ProjectRef{"/home/me/app"}), std::nullopt);

    f.machines->apply({connected(mini, "mini", f.wallClock->now()), connected(studio, "Studio", f.wallClock->now())}, true);
    EXPECT_EQ(host.newSessionBlockedReason(onMini), std::nullopt);
}

// An open session held on a computer out of reach: its rows (the open one and the sidebar's
// compact one) cannot tell whether the agent still runs there, so the dot is the hollow unknown
// one, not the live one, until the computer is back; its overview card says the same.
TEST(AppModelRemoteSessions, TheRowsOfASessionOnAComputerOutOfReachShowItsStateAsUnknown) {
    RemoteFixture f;
    const auto held = f.run("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"});
    const auto local = f.run("claude:l1", (ExecutionHost::Tmux{"sock", "ks-l1"}));
    AppModelSessionListHost host(f.window, nullptr);
    const LiveDot unknown = LiveDot::of(true, std::nullopt, false, true);
    const LiveDot live = LiveDot::of(true, std::nullopt, false, false);
    ASSERT_NE(unknown, live);

    const auto row = [&](const SessionSummary& summary) { return OpenSessionRow::make(host, summary, 0, f.wallClock->now(), false); };
    const auto compact = [&](const SessionSummary& summary) {
        return CompactSessionRow::make(host, summary, std::nullopt, std::nullopt);
    };
    EXPECT_EQ(row(held).dot, unknown);
    EXPECT_EQ(compact(held).dot, unknown);
    EXPECT_EQ(compact(held).accessibilityLabel.find("Running"), std::string::npos) << compact(held).accessibilityLabel;
    EXPECT_NE(row(held).accessibilityLabel.find("Whether this session is running is unknown until mini answers."),
              std::string::npos)
        << row(held).accessibilityLabel;
    EXPECT_TRUE(host.isRunningStateUnknown(held));
    EXPECT_EQ(f.window->overview().overviewState(held).kind, OverviewCard::State::Kind::unknown);
    EXPECT_EQ(row(local).dot, live);

    f.machines->apply({connected(mini, "mini", f.wallClock->now()), connected(studio, "Studio", f.wallClock->now())}, true);
    EXPECT_EQ(row(held).dot, live);
    EXPECT_EQ(compact(held).dot, live);
    EXPECT_FALSE(host.isRunningStateUnknown(held));
    EXPECT_EQ(f.window->overview().overviewState(held).kind, OverviewCard::State::Kind::running);
}

// A session on its own connection that ended only because the link dropped may still run there:
// its row and its overview card are unknown while its computer is out of reach, and no longer
// once the computer is back. Any other end, or a held session's, is told as ended.
TEST(AppModelRemoteSessions, AnEndedSessionWhoseOwnConnectionDroppedIsUnknownUntilItsComputerAnswers) {
    RemoteFixture f;
    const auto endedWith = [&](const std::string& text, ExecutionHost::Form host, ExitStatus status) {
        Execution ended = execution(std::move(host)).ended(status);
        f.runner->record(SessionRunner::Running{key(text), ended});
        SessionSummary summary = summaryOf(text);
        f.window->windowSessions().open(summary, false);
        return summary;
    };
    struct Row {
        const char* kind;
        SessionSummary summary;
        bool unknownWhileAway;
    };
    const std::vector<Row> rows{
        {"direct, connection dropped",
         endedWith("claude:d1@a1b2c3d4e5f60718", ExecutionHost::RemoteDirect{mini}, ExitStatus::connectionLost()), true},
        {"direct, exited", endedWith("claude:d2@a1b2c3d4e5f60718", ExecutionHost::RemoteDirect{mini}, ExitStatus::exited(0)),
         false},
        {"held, connection dropped",
         endedWith("claude:h1@a1b2c3d4e5f60718", ExecutionHost::RemoteTmux{mini, "sock", "s"}, ExitStatus::connectionLost()),
         false},
    };
    AppModelSessionListHost host(f.window, nullptr);
    const LiveDot unknown = LiveDot::of(false, std::nullopt, false, true);
    const auto row = [&](const SessionSummary& summary) { return OpenSessionRow::make(host, summary, 0, f.wallClock->now(), false); };
    for (const auto& each : rows) {
        SCOPED_TRACE(each.kind);
        EXPECT_EQ(f.runner->isOwnStateUnknown(each.summary), each.unknownWhileAway);
        EXPECT_EQ(host.isRunningStateUnknown(each.summary), each.unknownWhileAway);
        EXPECT_EQ(row(each.summary).dot == unknown, each.unknownWhileAway);
        EXPECT_EQ(f.window->overview().overviewState(each.summary).kind,
                  each.unknownWhileAway ? OverviewCard::State::Kind::unknown : OverviewCard::State::Kind::ended);
    }
    EXPECT_NE(row(rows[0].summary).accessibilityLabel.find("Whether this session is running is unknown until mini answers."),
              std::string::npos)
        << row(rows[0].summary).accessibilityLabel;

    f.machines->apply({connected(mini, "mini", f.wallClock->now()), connected(studio, "Studio", f.wallClock->now())}, true);
    for (const auto& each : rows) {
        SCOPED_TRACE(each.kind);
        EXPECT_FALSE(f.runner->isOwnStateUnknown(each.summary));
        EXPECT_NE(row(each.summary).dot, unknown);
        EXPECT_EQ(f.window->overview().overviewState(each.summary).kind, OverviewCard::State::Kind::ended);
    }
}

}  // namespace
}  // namespace kestrow::testing::appmodel
