/*
 * Launches agents, shells and consoles through a ProcessManager, both in the private tmux server
 * and directly on a terminal, and checks what each launch leaves behind. Small shell scripts stand
 * in for the programs and print the arguments and variables they received, which an OutputReader
 * then waits for. Results are checked in the returned Execution, the tmux session's variables, the
 * launch folder on disk and the recorded events. Failed launches are held to the opposite: an
 * exact error, and no entry, reservation or start event.
 */
#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowModel/ConsoleEnvelope.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrow {
namespace {

using ::testing::HasSubstr;
using namespace testing;

// Follows symbolic links and masks off the file type, leaving the permission bits with setuid,
// setgid and sticky. If stat fails, the failure is recorded and the zeroed struct gives 0, so a
// comparison with 0700 fails as well.
mode_t followedModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Returns the error so that a test can compare its kind and text. Only KestrowError is caught;
// another exception type goes on to fail the test. If nothing is thrown, the failure is recorded
// but the test continues with a filler error, since a value has to be returned.
KestrowError launchError(const std::function<void()>& launch) {
    try {
        launch();
    } catch (const KestrowError& error) {
        return error;
    }
    ADD_FAILURE() << "the launch did not fail";
    return KestrowError::message("no failure");
}

// Reads a session's variables back from tmux. The equals sign before the session name asks tmux
// for an exact match instead of a prefix. Each line is cut at its first equals sign, so a value
// may contain more of them: KESTROW_ROLE=agent is cut at index 12. Lines without one, as tmux
// prints for removed variables, are skipped.
std::map<std::string, std::string> sessionEnvironment(const PrivateTmuxServer& tmux, const std::string& session) {
    std::map<std::string, std::string> variables;
    std::istringstream lines(tmux.tmux({"show-environment", "-t", "=" + session}));
    for (std::string line; std::getline(lines, line);) {
        auto equals = line.find('=');
        if (equals != std::string::npos) {
            variables[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return variables;
}

TEST(ProcessManagerLaunch, AnAgentInTmuxGetsItsEnvironmentFilesAndMetadataAndIsShownByAViewer) {
    // The quote in the token has to survive any shell quoting on the way to the program, and the
    // stale id has to lose to the id of this launch; the script's first output line shows both.
    ManagerFixture fixture({.captured = {{"SECRET_TOKEN", "it's"}, {"KESTROW_EXECUTION_ID", "stale"}}});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh",
                                "echo \"id=$KESTROW_EXECUTION_ID color=$COLORTERM moorwick=$MOORWICK secret=$SECRET_TOKEN\"\n"
                                "echo \"arg=$1\"\n"
                                "exec cat");
    // The launch replaces the placeholder with the file's real path, so the script sees
    // --settings= followed by the launch folder and hooks.json.
    LaunchSpec spec = fixture.launchOf(agent, {"--settings=" + LaunchSpec::supportFilePlaceholder("hooks.json")});
    spec.supportFiles = {SupportFile{"hooks.json", bytesOf("{}")}};
    spec.remoteControlName = "phone";
    auto key = SessionKey::session(ProviderID::claude, "0b7c5e1e-0000-4000-8000-000000000001");
    ExecutionID id = ExecutionID::random();

    Execution execution = manager->launch(spec, ProviderID::claude, id, key);

    std::string session = "ks-" + id.text();
    ASSERT_TRUE(execution.host.as<ExecutionHost::Tmux>());
    EXPECT_EQ(execution.host.as<ExecutionHost::Tmux>()->session, session);
    EXPECT_TRUE(execution.isLive());
    EXPECT_EQ(execution.remoteControlName, "phone");
    // Once launch has returned, the id is held by its entry and no longer reserved as launching.
    EXPECT_FALSE(ProcessManagerProbe::isLaunching(*manager, id));
    // The start is posted once the viewer runs.
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));
    auto hosted = ProcessManagerProbe::hosted(*manager, id);
    ASSERT_TRUE(hosted);
    EXPECT_EQ(hosted->generation, 1);

    std::filesystem::path folder = fixture.launches() / id.text();
    OutputReader output(manager->io(id));
    EXPECT_TRUE(output.waitFor("id=" + id.text() + " color=truecolor moorwick=1 secret=it's")) << output.text();
    EXPECT_TRUE(output.waitFor("arg=--settings=" + (folder / "hooks.json").string())) << output.text();
    EXPECT_TRUE(manager->io(id)->send(bytesOf("typed here\r")));
    EXPECT_TRUE(output.waitFor("typed here")) << output.text();

    auto metadata = sessionEnvironment(fixture.tmux(), session);
    EXPECT_EQ(metadata["KESTROW_EXECUTION_ID"], id.text());
    EXPECT_EQ(metadata["KESTROW_PROVIDER"], "claude");
    EXPECT_EQ(metadata["KESTROW_ROLE"], "agent");
    EXPECT_EQ(metadata["KESTROW_SESSION_KEY"], key.rawValue());
    EXPECT_EQ(metadata["KESTROW_REMOTE_CONTROL_NAME"], "phone");
    // The variable is written with the word none rather than left out.
    EXPECT_EQ(metadata["KESTROW_REJOINED_ENTRY"], "none");
    EXPECT_EQ(metadata["KESTROW_WORKING_DIRECTORY"], fixture.folder().path().string());
    EXPECT_EQ(metadata["KESTROW_LAUNCHED_AT"], fmt::format("{}", secondsSince1970(execution.startedAt)));

    // The folder is the owner's alone, and the login environment did not stay on disk.
    EXPECT_EQ(followedModeOf(folder), 0700U);
    EXPECT_TRUE(std::filesystem::exists(folder / "hooks.json"));
    EXPECT_FALSE(std::filesystem::exists(folder / "environment"));
}

TEST(ProcessManagerLaunch, FailedLaunchesInTmuxSayWhyAndLeaveNoEntryNoReservationAndNoEnvironment) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    auto agent = fixture.script("agent.sh", "exec cat");

    ExecutionID refused = ExecutionID::random();
    // Refuses only tmux calls with new-session among their arguments; other calls still go
    // through.
    fixture.tmux().runner().failWhen(
        [](const std::vector<std::string>& arguments) { return std::ranges::count(arguments, "new-session") > 0; });
    KestrowError refusal = launchError([&] { manager->launch(fixture.launchOf(agent), ProviderID::codex, refused, {}); });
    EXPECT_EQ(refusal, KestrowError::launchFailed(ProviderID::codex, "tmux would not start the session: refused by the test"));
    EXPECT_FALSE(std::filesystem::exists(fixture.launches() / refused.text()));
    // Lifted so that the next failure can come only from the support file.
    fixture.tmux().runner().failWhen(nullptr);

    // A support file that cannot be written keeps the folder, but no environment was written.
    ExecutionID badFile = ExecutionID::random();
    LaunchSpec spec = fixture.launchOf(agent);
    // The name climbs out of the launch folder, and the launch has to fail rather than write
    // there.
    spec.supportFiles = {SupportFile{"../escape", bytesOf("x")}};
    KestrowError unwritten = launchError([&] { manager->launch(spec, ProviderID::claude, badFile, {}); });
    EXPECT_EQ(unwritten.kind(), KestrowError::Kind::launchFailed);
    EXPECT_THAT(unwritten.text(), ::testing::StartsWith("support files: "));
    EXPECT_FALSE(std::filesystem::exists(fixture.launches() / badFile.text() / "environment"));

    // Both failures, one at the session start and one at the support files, have to leave the
    // manager as if the id had never been used.
    for (const ExecutionID& id : {refused, badFile}) {
        EXPECT_FALSE(manager->execution(id));
        EXPECT_FALSE(ProcessManagerProbe::isLaunching(*manager, id));
    }
    EXPECT_TRUE(events.milestones().empty());
}

TEST(ProcessManagerLaunch, ShellsInTmuxLoseTheServersAddressAndAnnounceNoStart) {
    // The form ${TMUX-unset} prints the word only if the variable does not exist; an empty one
    // would print as []. tmux sets both variables in its panes, so they have to be removed before
    // the shell's command runs.
    ManagerFixture fixture({.shellCommand = std::vector<std::string>{
                                "/bin/sh", "-c", "echo \"tmux=[${TMUX-unset}] pane=[${TMUX_PANE-unset}]\"; exec cat"}});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    ExecutionID id = ExecutionID::random();

    Execution shell = manager->launchShell(asFolderPath(fixture.folder().path()), std::nullopt, ProviderID::claude, id);

    EXPECT_EQ(shell.role, ExecutionRole::shell);
    OutputReader output(manager->io(id));
    EXPECT_TRUE(output.waitFor("tmux=[unset] pane=[unset]")) << output.text();
    // A shell is live but counts only among the shells, never among the executions.
    EXPECT_EQ(manager->liveShells().size(), 1U);
    EXPECT_TRUE(manager->liveExecutions().empty());
    EXPECT_TRUE(events.milestones().empty());

    // A folder that went away is named in a message of its own.
    std::filesystem::path gone = fixture.folder() / "gone";
    KestrowError missing = launchError(
        [&] { manager->launchShell(asFolderPath(gone), std::nullopt, ProviderID::claude, ExecutionID::random()); });
    EXPECT_EQ(missing, KestrowError::message(gone.string() + " is not a folder any more."));
}

TEST(ProcessManagerLaunch, TheConsoleCarriesItsTokenKeptOwnerOnlyAndNeedsTmux) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    // The dollar sign ends the first piece so that it joins the variable's name, and the script
    // prints the value it was given at run time.
    auto console = fixture.script("console.sh", std::string("echo \"token=$") +
                                                    std::string(ConsoleEnvelope::tokenVariable) + "\"; exec cat");
    ExecutionID id = ExecutionID::random();

    Execution execution = manager->launchConsole(fixture.launchOf(console), ProviderID::claude, id, "s3cret");

    EXPECT_EQ(execution.role, ExecutionRole::console);
    OutputReader output(manager->io(id));
    EXPECT_TRUE(output.waitFor("token=s3cret")) << output.text();
    // Unlike the environment file of an agent's launch, the token file is still there while the
    // console runs, so its mode matters: read and write for the owner only.
    std::filesystem::path token = LaunchFolder::consoleTokenFile(fixture.launches() / id.text());
    EXPECT_EQ(followedModeOf(token), 0600U);
    EXPECT_EQ(manager->liveConsoleProcesses().size(), 1U);
    EXPECT_TRUE(events.milestones().empty());

    ManagerFixture withoutTmux({.withTmux = false});
    auto direct = withoutTmux.makeManager();
    KestrowError refusal = launchError(
        [&] { direct->launchConsole(withoutTmux.launchOf(console), ProviderID::claude, ExecutionID::random(), "t"); });
    // An agent falls back to a terminal of its own when there is no tmux, but a console is refused
    // with this error.
    EXPECT_EQ(refusal, KestrowError::launchFailed(ProviderID::claude, "the Claude app's console needs Moorwick's own tmux"));
}

TEST(ProcessManagerLaunch, WithoutTmuxAProgramRunsOnItsOwnTerminalAndItsEndIsRecordedOnce) {
    // Declared first and so destroyed last: the capture is still in place while the manager shuts
    // down.
    testing::LogCapture log;
    ManagerFixture fixture({.withTmux = false});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    // Waits in read until the test sends a line, so the start and the first output are checked
    // while it runs. The unusual exit code 3 shows that the real status is recorded and not a
    // default.
    auto agent = fixture.script("agent.sh", "echo \"file=$1\"; read -r line; echo \"got $line\"; exit 3");

    // Without support files there is no launch folder.
    ExecutionID plain = ExecutionID::random();
    manager->launch(fixture.launchOf(fixture.script("quick.sh", "exit 0")), ProviderID::claude, plain, {});
    EXPECT_FALSE(std::filesystem::exists(fixture.launches() / plain.text()));

    LaunchSpec spec = fixture.launchOf(agent, {LaunchSpec::supportFilePlaceholder("status.json")});
    spec.supportFiles = {SupportFile{"status.json", bytesOf("{}")}};
    ExecutionID id = ExecutionID::random();
    Execution execution = manager->launch(spec, ProviderID::claude, id, {});
    EXPECT_TRUE(execution.host.is<ExecutionHost::Direct>());
    EXPECT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isStarted(event, id); }));

    OutputReader output(manager->io(id));
    std::filesystem::path folder = fixture.launches() / id.text();
    EXPECT_TRUE(output.waitFor("file=" + (folder / "status.json").string())) << output.text();
    // The carriage return is what Enter sends; it completes the script's read and so leads to its
    // exit.
    EXPECT_TRUE(manager->io(id)->send(bytesOf("hello\r")));
    EXPECT_TRUE(output.waitFor("got hello")) << output.text();

    // The status, the folder and the log line are read only after this event, since the program
    // ends on its own time.
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, id); }));
    EXPECT_TRUE(eventually([&] { return output.hasEnded(); }));
    EXPECT_EQ(manager->execution(id)->exitStatus, ExitStatus::exited(3));
    // On a direct terminal the launch folder goes away with the program that used it.
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_THAT(log.messages(), ::testing::Contains(id.text() + " ended: exit code 3"));

    // A second report of the same end changes nothing.
    manager->recordEnding(id, PseudoTerminal::Ending::signalled(9));
    auto ends = events.milestones();
    EXPECT_EQ(std::ranges::count_if(ends, [&](const ProcessEvent& event) { return isEnd(event, id); }), 1);
    EXPECT_EQ(manager->execution(id)->exitStatus, ExitStatus::exited(3));
}

}  // namespace
}  // namespace kestrow
