/*
 * Exercises SessionRunner's handling of sessions on other computers: hosting events that fill its
 * machine sets and records, attach commands, and the opening, stopping and prompting of
 * conversations found there. The tests hand events or records to a runner built on a real
 * ProcessManager, wait for each coroutine to finish, and then read the runner's observable values.
 * With no link the computer counts as not connected, which leads to the refusals. One test
 * registers a link whose scripts run in a local shell, so a pane can really be looked up. Who is
 * connected and what system a computer runs come from a MachinesModel, which a test must attach to
 * the runner before asking.
 */
#include "KestrowUI/Machines/MachinesModel.h"
#include "KestrowUI/Runner/SessionRunner.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/KestrowCore/Launching/LaunchingTestSupport.h"
#include "tests/support/LogCapture.h"
#include "tests/KestrowUI/Runner/RunnerSummaries.h"
#include "tests/support/ManualAwaitableClock.h"
#include "tests/support/SessionKeys.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>

#include <unistd.h>

#include <algorithm>
#include <functional>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

const MachineID buildBox = *MachineID::fromRawValue("build-box");
const MachineID otherBox = *MachineID::fromRawValue("other-box");

using testing::key;
using testing::summary;

// A live execution: the exit status before the host is empty. Each call draws a new random id, so
// two calls with the same host and folder still make two different executions.
Execution hostedExecution(ExecutionHost::Form host, std::filesystem::path folder = "/srv/app/") {
    return Execution{ExecutionID::random(), ProviderID::claude, std::move(folder), Date{}, false, std::nullopt,
                     std::nullopt, ExecutionHost{std::move(host)}};
}


// The flag says whether the machine's answer was complete. Only a complete one puts the machine
// among listedMachines; either kind puts it among answeredMachines.
RemoteHostingEvent answered(const MachineID& machine, bool complete) {
    return {RemoteHostingEvent::Answered{machine, complete}};
}

// Carries what a survey of the machine's hosted sessions found, the sessions to take over as well
// as any shortfall.
RemoteHostingEvent adopted(const MachineID& machine, HostedSurvey survey) {
    return {RemoteHostingEvent::Adopted{machine, std::move(survey)}};
}

// A runner over a real process manager without tmux: machines have no link, so every machine
// question gets the answer of a machine that is not connected.
struct MachineRunner {
    testing::ManagerFixture fixture{testing::ManagerFixture::Settings{.withTmux = false}};
    // Members are initialised in the order they are declared and destroyed in reverse. The runner
    // takes this manager and the address of the clock, so both must stay declared above it.
    std::shared_ptr<ProcessManager> processes = fixture.makeManager();
    ManualAwaitableClock clock;
    std::shared_ptr<SessionRunner> runner = std::make_shared<SessionRunner>(
        SessionRunner::Collaborators{nullptr, processes, nullptr, std::nullopt, nullptr, &clock, nullptr});
    // A vector and not a set, so that repeated answers from one machine are counted and their
    // order is kept.
    std::vector<MachineID> answers;

    MachineRunner() {
        // The callback holds the address of this object, so a MachineRunner must stay where it was
        // built for as long as its runner can report answers.
        runner->onMachineAnswered = [this](const MachineID& machine) { answers.push_back(machine); };
    }
    // Runs the event's coroutine to its end, so the expectations after a call see its full effect
    // and not a state half way through.
    void handle(RemoteHostingEvent event) { QCoro::waitFor(runner->handle(std::move(event))); }
};

TEST(SessionRunnerMachines, AnsweredAndAdoptedEventsKeepTheMachineSets) {
    MachineRunner m;
    m.handle(answered(buildBox, false));
    // The same event again: the set of answered machines stays as it was, yet the callback runs a
    // second time.
    m.handle(answered(buildBox, false));
    EXPECT_EQ(m.runner->answeredMachines.get(), std::set<MachineID>{buildBox});
    EXPECT_TRUE(m.runner->listedMachines.get().empty());
    EXPECT_EQ(m.answers.size(), 2u) << "every answer is passed on, also when nothing changed";

    HostedSurvey short_;
    short_.shortfall = "tmux there did not answer";
    // An adopted survey is not an answer: it records the shortfall by machine but does not call
    // onMachineAnswered, so the count stays at 2.
    m.handle(adopted(buildBox, short_));
    EXPECT_EQ(m.runner->hostingShortfalls.get().at(buildBox), "tmux there did not answer");
    EXPECT_EQ(m.answers.size(), 2u);
    // A survey without a shortfall takes the machine's earlier entry out of the map instead of
    // leaving an empty text there.
    m.handle(adopted(buildBox, HostedSurvey{}));
    EXPECT_FALSE(m.runner->hostingShortfalls.get().contains(buildBox));
    EXPECT_TRUE(m.runner->listedMachines.get().empty()) << "without a link, whether it holds sessions in tmux is unknown";
    EXPECT_EQ(m.answers.size(), 2u);

    m.handle(answered(otherBox, true));
    EXPECT_TRUE(m.runner->listedMachines.get().contains(otherBox));
    EXPECT_EQ(m.answers.back(), otherBox);
}

TEST(SessionRunnerMachines, AdoptsAMachinesSessionsOnceUnderTheirKeys) {
    MachineRunner m;
    const Execution unnamed = hostedExecution(ExecutionHost::RemoteTmux{buildBox, "~/.kestrow/tmux", "k-1"});
    const Execution named = hostedExecution(ExecutionHost::RemoteTmux{buildBox, "~/.kestrow/tmux", "k-2"});
    HostedSurvey survey;
    // The first session comes without a key and the second with one. The runner has to make a key
    // for the first, from the execution's id and the machine, and to use the given key for the
    // second.
    survey.adopted = {{unnamed, std::nullopt}, {named, key("claude:s2@build-box")}};
    m.handle(adopted(buildBox, survey));

    const auto launchKey = SessionKey::launch(unnamed.id, buildBox);
    ASSERT_TRUE(m.runner->runningRecord(launchKey));
    const auto record = *m.runner->runningRecord(launchKey);
    EXPECT_EQ(record.displayName, "New Claude Code session");
    // The project is keyed by machine and folder together, so the same path on two computers makes
    // two projects.
    EXPECT_EQ(record.project, ProjectKey(buildBox, ProjectKey::canonicalOnAnotherMachine("/srv/app/")));
    EXPECT_EQ(record.conversationID, std::nullopt);
    ASSERT_TRUE(m.runner->runningRecord(key("claude:s2@build-box")));
    EXPECT_FALSE(m.runner->foundOnServer.contains(unnamed.id)) << "only this computer's server is remembered";
    EXPECT_EQ(m.runner->attachCommand(launchKey), std::nullopt) << "no link, so no command";

    // A second report of the same live sessions changes nothing.
    const auto before = m.runner->running.get();
    HostedSurvey again;
    // This execution has a new random id and the target "k-3", but its key is already live. The
    // key decides: the record holding "k-2" stays and no second one is added.
    again.adopted = {{hostedExecution(ExecutionHost::RemoteTmux{buildBox, "s", "k-3"}), key("claude:s2@build-box")}};
    m.handle(adopted(buildBox, again));
    EXPECT_EQ(m.runner->running.get(), before);
}

TEST(SessionRunnerMachines, AttachCommandsFollowTheHost) {
    MachineRunner m;
    const auto local = key("claude:here");
    const auto remote = key("claude:there@build-box");
    // One session on this computer and one on build-box, since their commands come from different
    // places: the first from the execution's own host, the second from a map filled separately.
    m.runner->record({local, hostedExecution(ExecutionHost::Tmux{"/run/k/tmux.sock", "k-here"})});
    m.runner->record({remote, hostedExecution(ExecutionHost::RemoteTmux{buildBox, "s", "k-there"})});
    EXPECT_EQ(m.runner->attachCommand(local), m.runner->runningRecord(local)->execution.host.attachCommand());
    EXPECT_TRUE(m.runner->attachCommand(local).has_value());
    // The map is keyed by the execution's id and not by the session key, so the id is read back
    // from the record first.
    m.runner->remoteAttachCommands.set({{m.runner->runningRecord(remote)->execution.id, "ssh -t build-box tmux attach"}});
    EXPECT_EQ(m.runner->attachCommand(remote), "ssh -t build-box tmux attach");
    // Ending a session keeps its record but withdraws its attach command, for the remote one too,
    // although its entry is still in the map. Only forget takes that entry out.
    m.runner->recordEnd(local, ExitStatus::exited(0));
    m.runner->recordEnd(remote, ExitStatus::exited(0));
    EXPECT_EQ(m.runner->attachCommand(local), std::nullopt);
    EXPECT_EQ(m.runner->attachCommand(remote), std::nullopt);
    QCoro::waitFor(m.runner->forget(remote));
    EXPECT_TRUE(m.runner->remoteAttachCommands.get().empty()) << "the command goes with its record";
}

TEST(SessionRunnerMachines, OpeningAPaneOnAMachineEndsInNotConnected) {
    MachineRunner m;
    const auto wanted = summary("claude:s1@build-box");
    const auto pane = ProcessRef::remote(buildBox, 4242);
    const ExternalSessionPrompt::Action::Stoppable proof{pane, Date{}, 17};
    // An empty result says that no session was opened; the reason is left in launchFailure and no
    // record is made.
    EXPECT_EQ(QCoro::waitFor(m.runner->openHere(wanted, "main:@1.%2", pane, proof)), std::nullopt);
    ASSERT_TRUE(m.runner->launchFailure.get());
    EXPECT_NE(m.runner->launchFailure.get()->message().find("Claude Code"), std::string::npos);
    EXPECT_EQ(m.runner->launchFailure.get(), KestrowError::launchFailed(ProviderID::claude, "its computer is not connected"));
    EXPECT_TRUE(m.runner->running.get().empty());

    // A session already live here is refused before anything is opened, naming it.
    m.runner->launchFailure.set(std::nullopt);
    // Recording a view under the wanted key is what changes the refusal: the same call now fails
    // because the session is live here, before the missing connection matters.
    m.runner->record({wanted.key, hostedExecution(ExecutionHost::RemoteForeignTmux{buildBox, "main:@1.%2"})});
    EXPECT_EQ(QCoro::waitFor(m.runner->openHere(wanted, "main:@1.%2", pane, proof)), std::nullopt);
    EXPECT_EQ(m.runner->launchFailure.get(),
              KestrowError::launchFailed(ProviderID::claude,
                                         "Fix login is already running in Moorwick. Close its view first, or stop it "
                                         "from the Session menu, and then open the one in your terminal."));

    // A view on this computer without a navigator of the person's tmux opens nothing, silently.
    m.runner->launchFailure.set(std::nullopt);
    // No proof is passed and the process is local, so the connection to a computer plays no part
    // here. The failure was cleared just above; finding it still empty shows that this path
    // reports nothing.
    EXPECT_EQ(QCoro::waitFor(m.runner->openHere(summary("claude:s9"), "main:@1.%2", ProcessRef::local(1), std::nullopt)),
              std::nullopt);
    EXPECT_EQ(m.runner->launchFailure.get(), std::nullopt);
}

TEST(SessionRunnerMachines, AViewOnAMachineIsStoppedOnlyWithItsProofWhileConnected) {
    MachineRunner m;
    auto machines = std::make_shared<MachinesModel>();
    m.runner->machines = machines;
    const SessionRunner::Running view{key("claude:s1@build-box"),
                                      hostedExecution(ExecutionHost::RemoteForeignTmux{buildBox, "main:@1.%2"})};
    m.runner->record(view);
    // Capturing has to begin before the first stop is asked for, or the first of the two refusals
    // would be missed.
    testing::LogCapture log;
    EXPECT_FALSE(m.runner->canStop(view)) << "not connected";
    EXPECT_FALSE(QCoro::waitFor(m.runner->stopRemoteView(view)));
    // The model now says connected, which takes away the first reason to refuse. What remains is
    // that the record was made without a proof of the process behind the view.
    machines->connected.set({buildBox});
    EXPECT_FALSE(m.runner->canStop(view)) << "connected, but the process was never proved";
    // Asks through the general stop this time, by session key, to show that it ends in the same
    // refusal as stopRemoteView.
    EXPECT_FALSE(QCoro::waitFor(m.runner->stopAndWait(view.session)));
    const std::string declined = "declined to stop " + view.execution.id.text() + ": its machine or its start is not known";
    const auto messages = log.messages();
    // One message from stopRemoteView and one from stopAndWait. The exact count also shows that
    // asking canStop writes no such line.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), declined), 2);
    EXPECT_FALSE(m.runner->runningRecord(view.session)->hasEnded()) << "the view stays open";
}

// A conversation running in the person's own tmux on a computer (a tmux server of this
// computer's shell standing for it): the prompt offers to open its pane here, found through the
// computer's connection; a process in no pane there gets no such offer.
TEST(SessionRunnerMachines, AConversationInThePersonsTmuxOnAComputerIsOfferedToOpenHere) {
    MachineRunner m;
    testing::TempDir folder{"kpt"};
    const std::string socket = (folder / "person.sock").string();
    // Scripts meant for the other computer run in a shell on this one, so its process ids are real
    // ids here.
    const auto shell = std::make_shared<testing::LocalShellRunner>(std::vector<std::string>{"dash"});
    // The -S option ties each command to a socket in the test's own folder, which keeps this
    // server apart from any tmux the person running the tests has open.
    const auto tmux = [&](const std::string& arguments) {
        const RemoteScript script = RemoteScript::make("/usr/bin/tmux -S '" + socket + "' " + arguments, RemoteToken::make("KESTROW_"));
        return stringOf(shell->run(script, std::chrono::seconds(10), 4096).output);
    };
    // The /dev/null configuration keeps personal tmux settings out. With exec, sleep takes the
    // place of the shell, so the pane's process id is that of sleep itself, and it stays alive for
    // up to ten minutes, long enough for the lookups.
    tmux("-f /dev/null new-session -d -s person 'exec sleep 600'");
    // Kills the server when the test ends, also when an ASSERT returns early. It is declared after
    // the folder, the socket path and the shell because its function refers to them: being
    // destroyed first, it still finds them.
    struct Server {
        std::function<std::string(const std::string&)> tmux;
        ~Server() { tmux("kill-server"); }
    } server{tmux};
    // The "=" asks tmux for a session of exactly this name, not one that merely begins with it,
    // and the format leaves just the process id.
    const std::string listed = tmux("list-panes -t '=person:' -F '#{pane_pid}'");
    ASSERT_FALSE(listed.empty());
    // stoi stops at the newline that tmux prints after the number. It throws on text without a
    // number, which is why the output is checked for being empty first.
    const std::int32_t pid = std::stoi(listed);
    // Names ending in .invalid are reserved and never resolve, so the transport can reach nothing;
    // the lookup runs through the shell given as runner. personsTmux must name the same socket as
    // the server started above, or the pane would not be found.
    ProcessManager::RemoteHostLink link{
        .machine = buildBox,
        .transport = SSHTransport{"/usr/bin/ssh", "nowhere.invalid", (folder / "control").string(), {}},
        .runner = shell,
        .home = folder.path().string(),
        .runtimeFolder = folder.makeFolder("rt").string(),
        .personsTmux = RemotePersonsTmux{"/usr/bin/tmux", "3.3a", socket, std::nullopt},
    };
    // Registers the link before any question is asked. Without it the computer is not connected
    // and no pane can be looked up.
    m.processes->machineConnected(link, RemoteHostedListing{true, std::nullopt, {}, false});

    // Asks the launch guard about one conversation running as the given process and returns the
    // offer to open it here, if there is one. A missing prompt is reported as a failure of its
    // own, so an empty result below means a prompt without the offer.
    const auto offered = [&](std::int32_t process) -> std::optional<ExternalSessionPrompt::Action::OpenHere> {
        ExternalSession session;
        session.instance = ProviderInstance{buildBox, ProviderID::claude};
        session.record.pid = process;
        const ExternalSessionSurvey survey{{session}, LiveSessionSurvey::Coverage::complete(), Date{}, std::nullopt};
        const LaunchGuardAnswer answer = QCoro::waitFor(m.runner->answer(survey, summary("claude:s1@build-box"), std::nullopt));
        const auto* prompt = answer.as<ExternalSessionPrompt>();
        if (!prompt) {
            ADD_FAILURE() << "no prompt for a conversation running there";
            return std::nullopt;
        }
        for (const auto& action : prompt->actions) {
            // Returned as a copy, because the prompt and its actions belong to the answer, which
            // ends with this function.
            if (const auto* open = action.as<ExternalSessionPrompt::Action::OpenHere>()) return *open;
        }
        return std::nullopt;
    };
    const auto open = offered(pid);
    ASSERT_TRUE(open);
    // A target reads like "main:@1.%2": session, window id, pane id. The server hands out the ids,
    // so only the session name and the start of the window id are compared.
    EXPECT_TRUE(open->target.starts_with("person:@")) << open->target;
    EXPECT_EQ(open->process, ProcessRef::remote(buildBox, pid));
    // The test's own process is alive on the same computer but runs outside that tmux server, so
    // it stands for a process found in no pane.
    EXPECT_EQ(offered(::getpid()), std::nullopt) << "a process in no pane there";
}

// A process on a computer is offered to be stopped only when its start can be proven there at
// the moment of the stop: by its start time on macOS, by its start ticks elsewhere. The system is
// read from the record's process-id domain, else from the computer's last facts.
TEST(SessionRunnerMachines, AProcessThereIsStoppableOnlyWithTheStartItsSystemProves) {
    MachineRunner m;
    auto machines = std::make_shared<MachinesModel>();
    m.runner->machines = machines;
    // Builds one idle conversation that always has a start time and has start ticks only on
    // request, so domain and ticks are all that varies. Without ticks, the start time is the only
    // proof left.
    const auto stoppable = [&](std::optional<std::string> domain, bool ticks) {
        ExternalSession session;
        session.instance = ProviderInstance{buildBox, ProviderID::claude};
        session.match = ExternalSession::Match::sessionID;
        session.record.pid = 4242;
        session.record.pidDomain = std::move(domain);
        session.record.status = LiveSessionRecord::Status::idle;
        session.record.processStartedAt = Date{} + std::chrono::hours(1);
        if (ticks) session.record.processStartTicks = 900;
        const ExternalSessionSurvey survey{{session}, LiveSessionSurvey::Coverage::complete(), Date{}, std::nullopt};
        const LaunchGuardAnswer answer = QCoro::waitFor(m.runner->answer(survey, summary("claude:s1@build-box"), std::nullopt));
        const auto* prompt = answer.as<ExternalSessionPrompt>();
        if (!prompt) return false;
        return std::any_of(prompt->actions.begin(), prompt->actions.end(), [](const auto& action) {
            return action.template as<ExternalSessionPrompt::Action::StopAndResume>() != nullptr;
        });
    };
    const std::string onLinux = "linux:3f1c:pid:[4026531836]";
    // A Linux domain needs the ticks: with them the stop is offered, without them the start time
    // alone is not enough.
    EXPECT_TRUE(stoppable(onLinux, true));
    EXPECT_FALSE(stoppable(onLinux, false));
    // On macOS the start time is enough. Having ticks as well turns the offer off, so they are not
    // simply an extra that may be ignored.
    EXPECT_TRUE(stoppable("darwin", false));
    EXPECT_FALSE(stoppable("darwin", true));
    EXPECT_TRUE(stoppable(std::nullopt, true)) << "nothing known of the computer: not macOS";

    MachineStatus mac{Machine{buildBox}};
    mac.facts = MachineFacts{};
    mac.facts->system = "darwin";
    // From here on the runner can read the system from the model. The two questions that follow
    // leave the domain out, so the facts decide.
    machines->apply({mac}, true);
    EXPECT_TRUE(stoppable(std::nullopt, false)) << "the computer's facts say macOS";
    // The same question as before the facts arrived, with the opposite answer: then the computer
    // was taken not to be macOS and the ticks proved the start, now it is known to be macOS.
    EXPECT_FALSE(stoppable(std::nullopt, true));
    EXPECT_TRUE(stoppable(onLinux, true)) << "the record's own domain comes first";
}

}  // namespace
}  // namespace kestrow
