/*
 * Drives a ProcessManager through the calls that feed and describe hosted programs: text, keys and
 * pastes into a pane, the lists of live executions, helper paths and the choice of shell command.
 * The first two tests launch real scripts through a ManagerFixture and then poll or wait for
 * events, because a program reacts some time after the call that caused it has returned. The last
 * two build managers straight from a CoreConfiguration and launch nothing, so they check values
 * worked out from configuration and options alone.
 */
#include "tests/KestrowCore/Hosting/ProcessManagerTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using namespace testing;

// Keeps the order of the given list, so ElementsAre on the result checks the order as well as the
// members.
std::vector<ExecutionID> idsOf(const std::vector<Execution>& executions) {
    std::vector<ExecutionID> ids;
    for (auto& execution : executions) {
        ids.push_back(execution.id);
    }
    return ids;
}

TEST(ProcessManagerInput, KeysTextAndPastesReachAHostedPaneAndItsScreenCanBeRead) {
    ManagerFixture fixture;
    auto manager = fixture.makeManager();
    // Echo is off, so a match on the screen comes from the script's reply and not from the typed
    // characters. Canonical mode is off because its line limit would cut the long paste below. The
    // reply is the line's length and its first three characters: the inner expansion drops three
    // characters, and the outer one strips that remainder from the end.
    auto agent = fixture.script("agent.sh", "stty -echo -icanon; while read -r line; do echo \"got ${#line}:${line%%${line#???}}\"; done");
    ExecutionID id = ExecutionID::random();
    manager->launch(fixture.launchOf(agent), ProviderID::claude, id, {});

    EXPECT_TRUE(manager->typeLiterally("abc", id));
    EXPECT_TRUE(manager->press({TerminalKey::enter}, id));
    EXPECT_TRUE(eventually([&] { return manager->screen(id).value_or("").find("got 3:abc") != std::string::npos; }));
    // A long paste arrives whole, through pieces.
    std::string line(9000, 'p');
    // The three letters and 9000 p's make the expected 9003; the newline ends the script's read
    // and is not counted.
    EXPECT_TRUE(manager->paste("xyz" + line + "\n", id));
    EXPECT_TRUE(eventually([&] { return manager->screen(id).value_or("").find("got 9003:xyz") != std::string::npos; }))
        << manager->screen(id).value_or("");

    // Executions without a pane of the private server: no screen, no input.
    ManagerFixture direct({.withTmux = false});
    auto inProcess = direct.makeManager();
    ExecutionID own = ExecutionID::random();
    inProcess->launch(direct.launchOf(agent), ProviderID::claude, own, {});
    // One id is a running program on a terminal of its own, the other was never launched; both get
    // the same refusal instead of an exception.
    for (const ExecutionID& paneless : {own, ExecutionID::random()}) {
        EXPECT_EQ(inProcess->screen(paneless), std::nullopt);
        EXPECT_FALSE(inProcess->press({TerminalKey::enter}, paneless));
        EXPECT_FALSE(inProcess->typeLiterally("x", paneless));
        EXPECT_FALSE(inProcess->paste("x", paneless));
    }
}

TEST(ProcessManagerInput, LiveListsAreInStartOrderAndLeaveEndedExecutionsOut) {
    ManagerFixture fixture({.shellCommand = std::vector<std::string>{"/bin/sh"}});
    auto manager = fixture.makeManager();
    EventRecorder events(*manager);
    // Blocks on read, so each agent stays live until the test presses Enter in its pane.
    auto agent = fixture.script("agent.sh", "read -r _; exit 0");
    ExecutionID later = ExecutionID::random();
    ExecutionID earlier = ExecutionID::random();
    ExecutionID shell = ExecutionID::random();
    // The first launch happens at +10 s and the second, after the clock is set back, at +5 s.
    // Start order is thus the reverse of launch order, and a list kept in launch order would fail
    // below.
    fixture.wallClock().advance(std::chrono::seconds(10));
    LaunchSpec named = fixture.launchOf(agent);
    named.remoteControlName = "desk";
    Execution second = manager->launch(named, ProviderID::claude, later, {});
    fixture.wallClock().advance(-std::chrono::seconds(5));
    Execution first = manager->launch(fixture.launchOf(agent), ProviderID::codex, earlier, {});
    Execution shellExecution =
        manager->launchShell(asFolderPath(fixture.folder().path()), std::nullopt, ProviderID::claude, shell);

    EXPECT_THAT(idsOf(manager->liveExecutions()), ElementsAre(earlier, later));
    EXPECT_THAT(idsOf(manager->liveShells()), ElementsAre(shell));
    EXPECT_EQ(manager->remoteControlNamesInUse(), std::set<std::string>{"desk"});
    auto processes = manager->liveProcesses();
    // Two and not three: the shell's process is left out here, as it is from the PIDs below.
    EXPECT_EQ(processes.size(), 2U);
    EXPECT_EQ(processes.at(*first.process), earlier);
    EXPECT_THAT(manager->livePIDs(), UnorderedElementsAre(*first.process, *second.process));

    // The shell's foreground program and folder come from the system.
    EXPECT_EQ(ProcessManager::foregroundProgram(shellExecution), std::nullopt);
    // The && holds sleep back until cd has succeeded, so once sleep is seen in the foreground the
    // folder has already changed.
    manager->typeLiterally("cd /tmp && sleep 30\r", shell);
    EXPECT_TRUE(eventually([&] { return ProcessManager::foregroundProgram(shellExecution) == "sleep"; }));
    // Path comparison tells /tmp from /tmp/, so the trailing slash is part of what is expected.
    EXPECT_EQ(ProcessManager::workingDirectory(shellExecution), std::filesystem::path("/tmp/"));
    EXPECT_EQ(ProcessManager::foregroundProgram(first), std::nullopt);

    // Ends only the agent launched first; the other one still waits in its read and has to stay
    // listed.
    manager->press({TerminalKey::enter}, later);
    // The exit is noticed asynchronously, so the lists are read only after the end event.
    ASSERT_TRUE(events.waitFor([&](const ProcessEvent& event) { return isEnd(event, later); }));
    EXPECT_THAT(idsOf(manager->liveExecutions()), ElementsAre(earlier));
    EXPECT_TRUE(manager->remoteControlNamesInUse().empty());
    EXPECT_FALSE(manager->liveProcesses().contains(*second.process));
    EXPECT_TRUE(manager->execution(later)->exitStatus);
    EXPECT_EQ(ProcessManager::foregroundProgram(manager->execution(later)->ended(ExitStatus::unknown())), std::nullopt);
}

TEST(ProcessManagerInput, AgentsAreToldWhereTheirHooksAndStatusLineGo) {
    TempDir folder("kpm");
    auto withoutHelpers = CoreConfiguration::standard(folder.path(), std::nullopt);
    auto withHelpers = CoreConfiguration::standard(folder.path(), std::filesystem::path("/opt/kestrow-hook"));
    withHelpers.setStatusLineHelperURL(std::filesystem::path("/opt/kestrow-status"));
    auto environment = std::make_shared<ShellEnvironment>(nullptr, "/bin/sh");
    auto clock = std::make_shared<ManualWallClock>();
    // Given in upper case, while the folder expected below is in lower case: 3F2A9C01 has to
    // become 3f2a9c01 in the path.
    auto id = *ExecutionID::fromText("3F2A9C01-0000-4000-8000-0000000000AB");

    auto plain = std::make_shared<ProcessManager>(clock, environment, withoutHelpers, std::nullopt);
    EXPECT_EQ(plain->hookDelivery(), std::nullopt);
    EXPECT_EQ(plain->statusLineRelay(id), std::nullopt);

    auto helped = std::make_shared<ProcessManager>(clock, environment, withHelpers, std::nullopt);
    EXPECT_EQ(helped->hookDelivery(), (HookDelivery{"/opt/kestrow-hook", withHelpers.hookSocketURL()}));
    std::filesystem::path report = withHelpers.launchSupportDirectory() / "3f2a9c01-0000-4000-8000-0000000000ab" /
                                   "statusline.json";
    EXPECT_EQ(helped->statusLineReport(id), report);
    // The relay has to name the same file that statusLineReport gives, or the report would be
    // written where it is not looked for.
    EXPECT_EQ(helped->statusLineRelay(id), (StatusLineRelay{"/opt/kestrow-status", report}));
}

TEST(ProcessManagerInput, ShellsRunTheConfiguredCommandOrTheLoginShell) {
    TempDir folder("kpm");
    auto configuration = CoreConfiguration::standard(folder.path(), std::nullopt);
    auto environment = std::make_shared<ShellEnvironment>(nullptr, "/bin/sh");
    auto clock = std::make_shared<ManualWallClock>();
    ProcessManager::Options configured;
    configured.shellCommand = std::vector<std::string>{"/usr/bin/fish", "--private"};
    ProcessManager custom(clock, environment, configuration, std::nullopt, ProcessManager::defaultStallLimit, configured);
    // The configured list is split: its first element is the program and the rest are the
    // arguments.
    EXPECT_EQ(custom.shellProgram(), "/usr/bin/fish");
    EXPECT_EQ(custom.shellArguments(), std::vector<std::string>{"--private"});

    // An absent command and an empty list both mean the login shell; an empty list has no first
    // element to run.
    for (auto command : {std::optional<std::vector<std::string>>{}, std::optional(std::vector<std::string>{})}) {
        ProcessManager::Options options;
        options.shellCommand = command;
        options.applicationEnvironment = Command::Environment{{"SHELL", "/bin/sh"}};
        ProcessManager login(clock, environment, configuration, std::nullopt, ProcessManager::defaultStallLimit, options);
        EXPECT_FALSE(login.shellProgram().empty());
        EXPECT_EQ(login.shellArguments(), std::vector<std::string>{"-l"});
    }
    // The role picks the wording, and the provider's name is filled into it.
    EXPECT_EQ(ProcessManager::what(ExecutionRole::console, ProviderID::codex), "the Claude app's console (codex)");
    EXPECT_EQ(ProcessManager::what(ExecutionRole::shell, ProviderID::claude), "a shell beside claude");
    EXPECT_EQ(ProcessManager::what(ExecutionRole::agent, ProviderID::claude), "claude");
}

}  // namespace
}  // namespace kestrow
