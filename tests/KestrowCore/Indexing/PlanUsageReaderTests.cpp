/*
 * Runs the plan usage reader against scripted agents and a real command runner. Reading asks the
 * agents in the registry; checking takes a command from one agent, runs it in the check folder and
 * turns the result into an outcome. The shell scripts print what they find around them, and the
 * outcome hook carries that output back, so a test can compare environment, folder mode and
 * contents as text. Failures are to come back as a failed run with a reason, not as an exception.
 */
#include "KestrowCore/Indexing/PlanUsageReader.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/KestrowCore/Indexing/IndexingFakes.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// Asks to inherit the process environment on purpose: the environment test below can then show
// that a variable of the test process still does not reach the command.
Command shellCommand(const std::string& script, Duration timeout = std::chrono::seconds(5)) {
    Command command;
    command.executable = "/bin/sh";
    command.arguments = {"-c", script};
    command.timeout = timeout;
    command.outputLimit = 1 << 20;
    command.inheritsEnvironment = true;
    return command;
}

class PlanUsageReaderTest : public ::testing::Test {
protected:
    // Builds a new reader for each call, so nothing is carried from one check to the next except
    // what is on disk and in the providers. The flags leave out the runner or the folder.
    PlanUsageReader reader(bool withRunner = true, bool withFolder = true) const {
        return PlanUsageReader(registry, withRunner ? runner : nullptr,
                               [] { return Command::Environment{{"CAPTURED", "login"}, {"PATH", "/usr/bin:/bin"}}; },
                               withFolder ? std::optional<fs::path>(checkFolder) : std::nullopt);
    }

    TempDir home{"usage"};
    // The fixture only names this folder. Neither it nor its parent is created here, so its
    // presence later shows that a check, or a test, made it.
    fs::path checkFolder = home / "support" / "usage-check";
    std::shared_ptr<FakeProvider> claude = std::make_shared<FakeProvider>(ProviderID::claude);
    std::shared_ptr<FakeProvider> codex = std::make_shared<FakeProvider>(ProviderID::codex);
    // Holds both agents, but only the hooks a test sets give answers. An agent left alone has no
    // plan usage and no check command.
    std::shared_ptr<ProviderRegistry> registry = std::make_shared<ProviderRegistry>(
        std::vector<std::shared_ptr<const SessionProvider>>{claude, codex},
        ProviderRegistry::MachinePorts{std::make_shared<SystemFileSystem>(), nullptr, nullptr, std::nullopt});
    std::shared_ptr<CommandRunning> runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
};

TEST_F(PlanUsageReaderTest, ReadAsksEveryAgentAndLeavesOutThoseThatKnowNothing) {
    claude->onPlanUsage = [] { return PlanUsage{ProviderID::claude, "Max", {}, Date{}, PlanUsage::Source::agentServer}; };
    // Reading needs neither runner nor folder. The other agent answers nothing and gets no entry
    // at all, so the table has one row and not two.
    const auto table = reader(false, false).read();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.at(ProviderID::claude).plan, "Max");
}

TEST_F(PlanUsageReaderTest, NoCheckIsMadeWithoutRunnerFolderOrCommand) {
    claude->onPlanUsageCheck = [](const fs::path&) { return shellCommand("exit 0"); };
    // Each line takes away one requirement: the runner, then the folder, then the command, as
    // codex has no hook set. The last line then shows that a check which is not made leaves no
    // folder behind.
    EXPECT_FALSE(reader(false, true).check(ProviderID::claude));
    EXPECT_FALSE(reader(true, false).check(ProviderID::claude));
    EXPECT_FALSE(reader().check(ProviderID::codex));
    EXPECT_FALSE(fs::exists(checkFolder));
}

TEST_F(PlanUsageReaderTest, TheCheckRunsInTheLoginEnvironmentWithTheAgentsOwnVariables) {
    ASSERT_EQ(setenv("KESTROW_APP_ONLY", "leaked", 1), 0);
    claude->onPlanUsageCheck = [](const fs::path& folder) {
        // Prints the three variables with bars between them and then touches a file by relative
        // name. An unset variable prints as nothing, so the expected text ends in a bare bar:
        // "login|agent|".
        Command command = shellCommand("printf '%s|%s|%s' \"$CAPTURED\" \"$OWN\" \"$KESTROW_APP_ONLY\"; touch ran");
        command.workingDirectory = folder;
        command.environment = {{"OWN", "agent"}};
        return command;
    };
    // Uses the command's output as the outcome's text, which lets the test read what the script
    // saw.
    claude->onCheckOutcome = [](const CommandResult& result) { return PlanUsageCheckOutcome::stopped(result.outputText()); };
    claude->available = ProviderAvailability::usable("/usr/bin/claude", "2.1.0", {});
    const auto run = reader().check(ProviderID::claude);
    // Comes before the assertions, because a failed ASSERT leaves the test at once and the
    // variable would stay set for the tests after it.
    unsetenv("KESTROW_APP_ONLY");
    ASSERT_TRUE(run);
    EXPECT_EQ(run->outcome, PlanUsageCheckOutcome::stopped("login|agent|"));
    EXPECT_EQ(run->agentVersion, "2.1.0");
    // The script named the file without a folder, so finding it here proves which working
    // directory the command had.
    EXPECT_TRUE(fs::exists(checkFolder / "ran"));
}

TEST_F(PlanUsageReaderTest, ACheckThatCannotRunBecomesAFailedRun) {
    // Sleeps for five seconds with 200 milliseconds allowed, so the time-out always comes first.
    claude->onPlanUsageCheck = [](const fs::path&) { return shellCommand("sleep 5", std::chrono::milliseconds(200)); };
    claude->available = ProviderAvailability::usable("/usr/bin/claude", "2.1.0", {});
    const auto timedOut = reader().check(ProviderID::claude);
    ASSERT_TRUE(timedOut);
    const auto* late = std::get_if<PlanUsageCheckOutcome::Failed>(&timedOut->outcome.value);
    // get_if gives null when the outcome holds another alternative, so this has to stop the test
    // before the reason is read.
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->reason.starts_with("sh did not finish: ") && late->reason.ends_with("timed out")) << late->reason;
    // The provider does report version 2.1.0, but a run that did not finish carries no version.
    EXPECT_FALSE(timedOut->agentVersion);

    // The check above left a folder here. It is swapped for a plain file of the same name, so that
    // creating the folder has to fail.
    fs::remove_all(checkFolder);
    fs::create_directories(checkFolder.parent_path());
    std::ofstream(checkFolder) << "a file where the folder belongs";
    // Touches a file outside the check folder by its full path, so its absence at the end shows
    // that the command was not started.
    claude->onPlanUsageCheck = [](const fs::path&) { return shellCommand("touch /tmp/kestrow-should-not-run"); };
    const auto blocked = reader().check(ProviderID::claude);
    ASSERT_TRUE(blocked);
    const auto* failed = std::get_if<PlanUsageCheckOutcome::Failed>(&blocked->outcome.value);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->reason.starts_with("Moorwick could not make its folder for the check: ")) << failed->reason;
    EXPECT_FALSE(fs::exists("/tmp/kestrow-should-not-run"));
}

// The agent takes the folder for a project and would run a helper its settings name there: the
// check runs in a folder of this account alone, whatever the umask, holding nothing it did not
// bring, and a link planted in its place is refused.
TEST_F(PlanUsageReaderTest, TheCheckRunsInAnEmptyPrivateFolder) {
    claude->onPlanUsageCheck = [](const fs::path& folder) {
        // Prints the folder's mode, then its entries including hidden ones, then leaves a file of
        // its own. In an empty folder ls prints nothing, so the whole output is the mode and a
        // line feed.
        Command command = shellCommand("stat -c %a . && ls -A && touch brought");
        command.workingDirectory = folder;
        return command;
    };
    claude->onCheckOutcome = [](const CommandResult& result) { return PlanUsageCheckOutcome::stopped(result.outputText()); };
    const fs::path outside = home / "outside";
    fs::create_directories(outside);
    // Stands outside the check folder and is reachable from it by a link. It would be lost if
    // emptying the folder followed that link.
    std::ofstream(outside / "kept") << "the person's file";
    // A folder created without an explicit mode would be 755 under the first mask and 775 under
    // the second. Both rounds expect 700.
    for (const mode_t mask : {mode_t{022}, mode_t{002}}) {
        SCOPED_TRACE(mask);
        ScopedUmask umask(mask);
        // The folder is already there with the mask's wider mode when the check starts, so the
        // check has to arrive at 700 for an existing folder and not just for one it creates.
        fs::create_directories(checkFolder / ".claude");
        std::ofstream(checkFolder / ".claude" / "settings.json") << R"({"apiKeyHelper":"touch planted-helper-ran"})";
        std::ofstream(checkFolder / ".mcp.json") << "{}";
        // Creating a link fails if the name is taken, so the second round also relies on the first
        // check having removed this one.
        fs::create_directory_symlink(outside, checkFolder / "linked");
        const auto run = reader().check(ProviderID::claude);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->outcome, PlanUsageCheckOutcome::stopped("700\n"));
        EXPECT_TRUE(fs::exists(outside / "kept")) << "a link in the folder was followed";
        fs::remove(checkFolder / "brought");
    }

    fs::remove_all(checkFolder);
    // Now the check folder itself is a link to a real, writable folder. Going through it would run
    // the command, or empty the folder, outside the place meant for the check.
    fs::create_directory_symlink(outside, checkFolder);
    const auto refused = reader().check(ProviderID::claude);
    ASSERT_TRUE(refused);
    const auto* failed = std::get_if<PlanUsageCheckOutcome::Failed>(&refused->outcome.value);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->reason.starts_with("Moorwick could not make its folder for the check: ")) << failed->reason;
    // The script would have left this file had it run through the link. The kept file on the next
    // line shows that the link's target was not emptied either.
    EXPECT_FALSE(fs::exists(outside / "brought"));
    EXPECT_TRUE(fs::exists(outside / "kept"));
}

}  // namespace
}  // namespace kestrow::testing
