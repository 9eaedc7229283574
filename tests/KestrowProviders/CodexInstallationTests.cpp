/*
 * Checks how CodexInstallation decides whether Moorwick may update Codex through npm. It looks for
 * codex and then npm on the PATH, asks npm for its global prefix and then its global module
 * folder, and offers an install command if the codex found is npm's own package script. Otherwise
 * NotOffered carries a sentence saying what stood in the way. A fake runner answers the queries,
 * so no real npm takes part.
 */
#include "KestrowProviders/Codex/CodexInstallation.h"
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrow {
namespace {

using namespace testing::codex;
using testing::FakeCommandRunner;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::Return;
using ::testing::Throw;

const std::string notNpmsSentence =
    "This Codex is not the one installed by the npm on Moorwick’s PATH, so Moorwick won’t update it. Run `codex "
    "update` in a terminal, or use the installer it came from; Restart Process then moves a running session onto "
    "the new version.";
// Start of the reason given when a query fails; the tests append the query and what came of it.
const std::string cannotCheck = "Moorwick could not check which installation npm would update: ";

// Matches the whole argument list, so the two queries can be expected and answered separately.
auto query(const char* which) { return Field(&Command::arguments, ElementsAre(which, "-g")); }

// npm's global layout in a temp folder: the package script below the module folder and the
// launcher link in the prefix's "bin", which comes first on the PATH.
class CodexInstallationTests : public ::testing::Test {
protected:
    CodexHome home;
    fs::path prefix = home.temp.makeFolder("npm");
    fs::path modules = home.temp.makeFolder("npm/lib/node_modules");
    fs::path script = home.temp.write("npm/lib/node_modules/@openai/codex/bin/codex.js", "#!/usr/bin/env node\n");
    // npm lives outside the prefix's "bin", so a test can take either program off the PATH and
    // keep the other.
    fs::path npm = home.temp.write("tools/npm", "#!/bin/sh\n");
    fs::path link = prefix / "bin/codex";

    CodexInstallationTests() {
        fs::create_directories(prefix / "bin");
        // A relative target is resolved from the link's own folder: npm/bin/../lib/node_modules
        // leads to the script written above.
        fs::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", link);
        home.environment["PATH"] = (prefix / "bin").string() + ":" + (home.temp / "tools").string();
    }

    // Good for one check, since each answer is given once; call it again before the next reason().
    // The line ends imitate npm's output and have to be trimmed before the paths are used.
    void npmAnswers() {
        EXPECT_CALL(*home.runner, run(query("prefix"))).WillOnce(Return(FakeCommandRunner::result(0, prefix.string() + "\n")));
        EXPECT_CALL(*home.runner, run(query("root"))).WillOnce(Return(FakeCommandRunner::result(0, modules.string() + "\n")));
    }

    std::string reason() {
        const auto update = CodexInstallation::update(home.context());
        const auto* refused = std::get_if<InstallationUpdate::NotOffered>(&update.value);
        // An offer turns into text instead of a failure here, so it shows up as a readable
        // mismatch in the caller's comparison.
        return refused ? refused->reason : "an update was offered";
    }
};

TEST_F(CodexInstallationTests, LinkedNpmInstallationIsUpdatedThroughNpm) {
    npmAnswers();
    const auto update = home.provider().installationUpdate();
    ASSERT_TRUE(update);
    const auto* run = std::get_if<InstallationUpdate::Run>(&update->value);
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->command.executable, npm);
    EXPECT_THAT(run->command.arguments, ElementsAre("install", "-g", "@openai/codex@latest"));
    EXPECT_EQ(run->command.workingDirectory, home.context().homeDirectory);
    EXPECT_EQ(run->command.environment, home.environment);
    // Installing may download a whole package, hence ten minutes where a query gets 20 seconds.
    EXPECT_EQ(run->command.timeout, std::chrono::seconds(600));
    EXPECT_EQ(run->command.outputLimit, 16 * 1024 * 1024);
    EXPECT_TRUE(run->command.inheritsEnvironment);
    EXPECT_FALSE(run->command.standardInput);
}

TEST_F(CodexInstallationTests, QueriesAreReadOnlyAndShort) {
    EXPECT_CALL(*home.runner, run(_)).Times(2).WillRepeatedly([&](const Command& command) {
        EXPECT_EQ(command.executable, npm);
        EXPECT_EQ(command.timeout, std::chrono::seconds(20));
        // These answers have no line end, unlike those of npmAnswers.
        return FakeCommandRunner::result(0, (command.arguments[0] == "prefix" ? prefix : modules).string());
    });
    (void)reason();
}

TEST_F(CodexInstallationTests, AnythingButTheNpmFileIsNotUpdated) {
    // A copy of the script elsewhere, though the package is installed.
    home.temp.write("elsewhere/codex", "#!/usr/bin/env node\n");
    // The npm tree is still whole, but the codex found first is now the copy. Having the same
    // content does not make it npm's file.
    home.environment["PATH"] = (home.temp / "elsewhere").string() + ":" + (home.temp / "tools").string();
    npmAnswers();
    EXPECT_EQ(reason(), notNpmsSentence);

    // The package script gone, whatever the links say.
    fs::remove(link);
    // The link leads to the copy before the script is removed, so the PATH still yields a codex
    // and the check gets as far as asking npm.
    fs::create_symlink(home.temp / "elsewhere/codex", link);
    home.environment["PATH"] = (prefix / "bin").string() + ":" + (home.temp / "tools").string();
    fs::remove(script);
    // The first pair of expectations is used up by now. gMock tries the newest first, so this pair
    // takes the second round of queries.
    npmAnswers();
    EXPECT_EQ(reason(), notNpmsSentence);
}

TEST_F(CodexInstallationTests, MissingProgramsEndTheCheckBeforeAnyQuery) {
    EXPECT_CALL(*home.runner, run(_)).Times(0);
    // "tools" holds npm but no codex; the prefix's "bin" below holds codex but no npm. The two
    // sentences differ, so the test also shows which program was missed.
    home.environment["PATH"] = (home.temp / "tools").string();
    EXPECT_EQ(reason(), "Codex was not found, and Moorwick updates an installation rather than making one.");
    home.environment["PATH"] = (prefix / "bin").string();
    EXPECT_EQ(reason(),
              "npm is not on the login shell’s PATH, so Moorwick won’t update it. Run `codex update` in a terminal, "
              "or use the installer it came from; Restart Process then moves a running session onto the new version.");
}

TEST_F(CodexInstallationTests, FailedQueriesAreNamedInTheReason) {
    struct Case {
        const char* what;
        CommandResult answer;
        std::string detail;
    };
    // Exit code 0 is not enough: the output must be a single absolute path. The detail joins error
    // output and then standard output and trims the end, so "npm notice\n" comes before the path
    // in the second case. Output of blanks alone counts as none.
    const Case cases[] = {
        {"error output", FakeCommandRunner::result(1, "", "npm ERR! code E404\n"), "npm prefix -g exited 1: npm ERR! code E404"},
        {"a warning after the path", FakeCommandRunner::result(0, prefix.string() + "\nnpm WARN config\n", "npm notice\n"),
         "npm prefix -g exited 0: npm notice\n" + prefix.string() + "\nnpm WARN config"},
        {"a relative path", FakeCommandRunner::result(0, "lib\n"), "npm prefix -g exited 0: lib"},
        {"nothing", FakeCommandRunner::result(0, " \n"), "npm prefix -g exited 0: no output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both expectations are verified and cleared at the end of the round, so a missed call is
        // reported under this case's name and the next round starts without leftovers.
        EXPECT_CALL(*home.runner, run(query("prefix"))).WillOnce(Return(c.answer));
        // A failed prefix query ends the check, so the second query is not made.
        EXPECT_CALL(*home.runner, run(query("root"))).Times(0);
        EXPECT_EQ(reason(), cannotCheck + c.detail);
        ::testing::Mock::VerifyAndClearExpectations(home.runner.get());
    }

    EXPECT_CALL(*home.runner, run(query("prefix"))).WillOnce(Return(FakeCommandRunner::result(0, prefix.string())));
    // An exception from the runner ends up in the reason instead of escaping from update.
    EXPECT_CALL(*home.runner, run(query("root"))).WillOnce(Throw(std::runtime_error("timed out after 20 s")));
    EXPECT_EQ(reason(), cannotCheck + "npm root -g did not answer (timed out after 20 s).");
}

}  // namespace
}  // namespace kestrow
