/*
 * Checks how an agent program is found and what is learned by running it. The lookup tests need
 * only files in a temporary folder and a PATH value, while most probe tests script a strict mock
 * runner's answers to `--version` and `--help` and compare the whole availability that comes back.
 * One test stages a help run that ends only on cancellation, to show how the two runs are tied
 * together. The last one starts a real shell script, so the same path is also taken through real
 * processes.
 */
#include "KestrowProviders/Kit/ExecutableProbe.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace kestrow {
namespace {

using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Invoke;
using ::testing::Return;
using testing::FakeCommandRunner;
using testing::TempDir;

namespace fs = std::filesystem;

// The quotes are part of the second marker: help text that says dontAsk without them does not
// grant the capability.
const std::vector<ExecutableProbe::ProbedCapability> markers{
    {"--resume", ProviderCapabilities::resume},
    {"\"dontAsk\"", ProviderCapabilities::denyUnapproved},
};

// Matches a command whose argument list is exactly this one argument, so the two expectations on
// one mock are told apart whichever run comes first.
auto flag(const char* argument) { return Field(&Command::arguments, ElementsAre(argument)); }

// The runner is a strict mock, so a test that sets no expectation also asserts that no command is
// run.
class ExecutableProbeTest : public ::testing::Test {
protected:
    ExecutableProbeTest() {
        // An empty file is enough, as the mock answers in its place and only the path counts.
        program = dir.write("bin/claude", "");
        runner = std::make_shared<::testing::StrictMock<FakeCommandRunner>>();
    }

    ProviderContext context(std::optional<fs::path> override = std::nullopt) {
        return testing::providerContext(dir.path(), {{"PATH", (dir / "bin").string()}}, runner, override);
    }

    // providerTitles is handed in as the starting set, so it is expected in each usable result
    // beside whatever the markers add.
    ProviderAvailability probe() {
        return ExecutableProbe::availability("claude", context(), markers, ProviderCapabilities::providerTitles);
    }

    TempDir dir;
    fs::path program;
    std::shared_ptr<::testing::StrictMock<FakeCommandRunner>> runner;
};

TEST_F(ExecutableProbeTest, searchesThePathInOrderSkippingEmptyParts) {
    dir.write("first/claude", "");
    dir.write("second/claude", "");
    const std::string missing = (dir / "missing").string();
    // The PATH reads "::missing::first:second:", with empty parts at the start, in the middle and
    // at the end, and a folder that does not exist. None of them may end the search, and first
    // wins over second although both hold the program.
    auto context = testing::providerContext(
        dir.path(), {{"PATH", "::" + missing + "::" + (dir / "first").string() + ":" + (dir / "second").string() + ":"}});
    EXPECT_EQ(ExecutableProbe::onPath("claude", context), dir / "first/claude");

    for (const char* path : {"", ":::"}) {
        EXPECT_EQ(ExecutableProbe::onPath("claude", testing::providerContext(dir.path(), {{"PATH", path}})), std::nullopt)
            << path;
    }
    // No PATH variable at all gives the same answer as an empty one.
    EXPECT_EQ(ExecutableProbe::onPath("claude", testing::providerContext(dir.path(), {})), std::nullopt);
}

// The login shell's PATH first, then the one the application was started with: a program on
// either is found, and the login shell's wins where both hold one.
TEST_F(ExecutableProbeTest, theApplicationsOwnPathIsSearchedAfterTheLoginShells) {
    // codex is in both folders and claude only in the application's own, so the two names separate
    // the search order from the fallback.
    dir.write("login/codex", "");
    dir.write("own/claude", "");
    dir.write("own/codex", "");
    struct Case {
        std::optional<std::string> loginPath;
        std::optional<std::string> ownPath;
        const char* name;
        std::optional<fs::path> found;
        // What the settings then say of where the program comes from.
        bool onlyOnOwnPath;
    };
    const std::string login = (dir / "login").string(), own = (dir / "own").string();
    // The npm row expects true although neither folder holds it, so true does not prove that the
    // program exists: onPath has to be asked for that. Without an application PATH the answer is
    // false, even for a program that is not found.
    const std::vector<Case> cases{
        {login, own, "claude", dir / "own/claude", true},
        {login, own, "codex", dir / "login/codex", false},
        {std::nullopt, own, "claude", dir / "own/claude", true},
        {"", own, "claude", dir / "own/claude", true},
        {login, std::nullopt, "claude", std::nullopt, false},
        {login, own, "npm", std::nullopt, true},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.name) + " with " + item.loginPath.value_or("no PATH"));
        Command::Environment environment;
        // The variable is left out when there is no login PATH, which keeps that case distinct
        // from the row where it is set but empty.
        if (item.loginPath) environment["PATH"] = *item.loginPath;
        ProviderContext context = testing::providerContext(dir.path(), environment);
        context.applicationPath = item.ownPath;
        EXPECT_EQ(ExecutableProbe::onPath(item.name, context), item.found);
        EXPECT_EQ(ExecutableProbe::isOnApplicationPathOnly(item.name, context), item.onlyOnOwnPath);
    }
}

// The default context finds the program on PATH, so the empty answer for the missing override can
// come only from the override being final.
TEST_F(ExecutableProbeTest, aBrokenOverrideDoesNotFallBackToThePath) {
    EXPECT_EQ(ExecutableProbe::resolve("claude", context()), program);
    EXPECT_EQ(ExecutableProbe::resolve("claude", context(dir / "elsewhere/claude")), std::nullopt);
    auto chosen = dir.write("chosen/claude", "");
    EXPECT_EQ(ExecutableProbe::resolve("claude", context(chosen)), chosen);

    EXPECT_EQ(ExecutableProbe::availability("claude", context(dir / "elsewhere/claude"), markers, {}),
              ProviderAvailability::missing());
}

TEST_F(ExecutableProbeTest, findsTheVersionAndTheMarkedCapabilities) {
    EXPECT_CALL(*runner, run(flag("--version"))).WillOnce(Return(FakeCommandRunner::result(0, "2.1.3-beta+7 (Claude Code)\n")));
    // One marker is in each of the two output texts, so both have to be searched for the full set
    // to be found.
    EXPECT_CALL(*runner, run(flag("--help")))
        .WillOnce(Return(FakeCommandRunner::result(0, "  -r, --resume  Resume\n", "--permission-mode \"dontAsk\"")));

    testing::LogCapture log;
    EXPECT_EQ(probe(), ProviderAvailability::usable(program, "2.1.3-beta+7",
                                                    ProviderCapabilities::providerTitles | ProviderCapabilities::resume |
                                                        ProviderCapabilities::denyUnapproved));
    auto caps = (ProviderCapabilities::providerTitles | ProviderCapabilities::resume | ProviderCapabilities::denyUnapproved)
                    .rawValue;
    EXPECT_THAT(log.messages(), ElementsAre("claude 2.1.3-beta+7, capabilities " + std::to_string(caps)));
}

TEST_F(ExecutableProbeTest, theProbeCommandsInheritTheContextEnvironmentWithTheirLimits) {
    Command seen;
    EXPECT_CALL(*runner, run(_)).Times(2).WillRepeatedly(Invoke([&](const Command& command) {
        seen = command;
        // Near misses only: no three-part number, dontAsk without its quotes, and --resume one
        // letter short. The program still counts as usable, with no version and just the starting
        // capability.
        return FakeCommandRunner::result(0, "no version here, dontAsk --resum");
    }));
    EXPECT_EQ(probe(), ProviderAvailability::usable(program, std::nullopt, ProviderCapabilities::providerTitles));
    EXPECT_EQ(seen.executable, program);
    EXPECT_EQ(seen.environment, context().environment);
    EXPECT_TRUE(seen.inheritsEnvironment);
    EXPECT_EQ(seen.timeout, std::chrono::seconds(20));
    EXPECT_EQ(seen.outputLimit, 16 * 1024 * 1024);
    EXPECT_EQ(seen.workingDirectory, std::nullopt);
}

TEST_F(ExecutableProbeTest, failuresBecomeReasons) {
    struct Case {
        const char* name;
        std::optional<CommandResult> version;  // none: the run throws
        std::optional<CommandResult> help;
        std::string reason;
    };
    // In the first two rows the help run throws as well, yet the reason names --version, so a
    // version failure takes precedence. The third row shows how the detail is picked: the second
    // output text is preferred to "printed", its blank lines are skipped, and "  bad flag" is
    // trimmed, with "more" dropped.
    const Case cases[] = {
        {"version exits 127 silently", FakeCommandRunner::result(127), std::nullopt, "claude --version exited 127: no output"},
        {"version does not answer", std::nullopt, std::nullopt, "claude --version did not answer"},
        {"help exits with errors first", FakeCommandRunner::result(0, "1.0.0"),
         FakeCommandRunner::result(2, "printed\n", "\n\n  bad flag\nmore\n"), "claude --help exited 2: bad flag"},
        {"help does not answer", FakeCommandRunner::result(0, "1.0.0"), std::nullopt, "claude --help did not answer"},
    };
    for (const auto& c : cases) {
        auto answer = [](const std::optional<CommandResult>& result) {
            return [result](const Command&) -> CommandResult {
                if (!result) throw std::runtime_error("timed out");
                return *result;
            };
        };
        // Both runs are expected in each case, so the help run is made even where the version run
        // fails. Verifying at the end of the loop body keeps one case's expectations out of the
        // next.
        EXPECT_CALL(*runner, run(flag("--version"))).WillOnce(Invoke(answer(c.version)));
        EXPECT_CALL(*runner, run(flag("--help"))).WillOnce(Invoke(answer(c.help)));
        EXPECT_EQ(probe(), ProviderAvailability::unusable(c.reason)) << c.name;
        ::testing::Mock::VerifyAndClearExpectations(runner.get());
    }
}

// A failed version run must not leave the help run behind: it is cancelled and awaited first.
TEST_F(ExecutableProbeTest, aFailedVersionRunCancelsTheHelpRunBeforeAnswering) {
    std::atomic<bool> helpEnded = false;
    EXPECT_CALL(*runner, run(flag("--version"))).WillOnce(Return(FakeCommandRunner::result(1, "", "broken")));
    EXPECT_CALL(*runner, run(flag("--help"))).WillOnce(Invoke([&](const Command&) -> CommandResult {
        // The deadline keeps a missing cancellation from hanging the test: the loop then ends
        // after 10 seconds, and the 5 second limit below fails.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Task::isCancelled() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        bool cancelled = Task::isCancelled();
        // Set before either way out, so that a cancelled run is recorded too.
        helpEnded = true;
        if (cancelled) throw CancellationError();
        return FakeCommandRunner::result(0, "--resume");
    }));

    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(probe(), ProviderAvailability::unusable("claude --version exited 1: broken"));
    // Read straight after the probe returns, so it holds only if the probe waited for the help run
    // to finish.
    EXPECT_TRUE(helpEnded);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(ExecutableProbeVersion, takesTheFirstThreePartNumber) {
    // In the third row 1.2 is passed over for having two parts, and the suffix of 3.4.5 stops at
    // the underscore. The second row keeps a fourth part and the letters after it, up to the
    // comma, but not the leading v. "1.2." fails because nothing follows its last dot.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"claude 2.1.3-beta+7 (Claude Code)", "2.1.3-beta+7"},
        {"v10.20.30.40rc1, built 1.2", "10.20.30.40rc1"},
        {"1.2 then 3.4.5_x", "3.4.5"},
        {"version 1.2.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, version] : cases) {
        EXPECT_EQ(ExecutableProbe::version(text), version) << text;
    }
}

// The probe through the real runner, with a small program that answers like the agent.
TEST(ExecutableProbeProgram, probesARealProgram) {
    TempDir dir;
    auto program = dir.write("bin/claude",
                             "#!/bin/sh\n"
                             "case \"$1\" in\n"
                             "  --version) echo '2.0.14 (Claude Code)' ;;\n"
                             "  --help) echo 'Usage: claude [--resume] [--settings file]' ;;\n"
                             "esac\n");
    // A real process is started here, so the script needs its execute permission.
    fs::permissions(program, fs::perms::owner_all);
    auto context = testing::providerContext(dir.path(), {{"PATH", (dir / "bin").string()}},
                                            std::make_shared<SystemCommandRunner>(seconds(0.5)));
    // The script's help names --resume but not "dontAsk", and the starting set is empty, so resume
    // is the only capability left.
    EXPECT_EQ(ExecutableProbe::availability("claude", context, markers, {}),
              ProviderAvailability::usable(program, "2.0.14", ProviderCapabilities::resume));
}

}  // namespace
}  // namespace kestrow
