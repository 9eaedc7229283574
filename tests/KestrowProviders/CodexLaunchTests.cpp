/*
 * Checks the command lines that CodexProvider builds for new and resumed Codex threads, and the
 * hook setting they carry. The folder comes first, then the options the provider adds, then the
 * person's extra arguments; a resumed thread has "resume" and its ID ahead of these. Hook commands
 * are quoted twice, for the shell and for TOML, and one test undoes the outer layer itself and
 * leaves the inner one to a real shell. The codex program is a small file in a temp folder that
 * needs to be found, not run.
 */
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>

namespace kestrow {
namespace {

using namespace testing::codex;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The command of the first hook, with the TOML string's escapes undone.
std::string hookCommand(const std::string& configuration) {
    const std::string opening = "command = \"";
    std::string command;
    for (std::size_t position = configuration.find(opening) + opening.size(); configuration.at(position) != '"'; ++position) {
        if (configuration[position] == '\\') ++position;
        command += configuration.at(position);
    }
    return command;
}

class CodexLaunchTests : public ::testing::Test {
protected:
    CodexHome home;
    fs::path codex = home.temp.write("bin/codex", "#!/bin/sh\n");

    // The missing folder comes first so that the search has to pass over it.
    CodexLaunchTests() { home.environment["PATH"] = "/nonexistent:" + (home.temp / "bin").string(); }

    LaunchOptions options(std::vector<std::string> extra = {}, bool embedded = false,
                          std::optional<HookDelivery> hooks = std::nullopt) {
        // The ID is new on each call, so no test compares it.
        LaunchOptions options{.execution = ExecutionID::random()};
        options.extraArguments = std::move(extra);
        options.embeddedSession = embedded;
        options.hookDelivery = std::move(hooks);
        return options;
    }
};

TEST_F(CodexLaunchTests, NewAndResumedThreadsRunTheProgramFoundWithTheHome) {
    const HookDelivery hooks{"/opt/Moorwick/kestrow-hook", "/run/hook.sock"};
    const auto spec = home.provider().launchSpecNewSessionIn("/work/project/", options({"--model", "m1"}, true, hooks));
    EXPECT_EQ(spec.executable, codex);
    // The trailing slash is dropped for -C, while workingDirectory keeps the path as it was given.
    EXPECT_THAT(spec.arguments, ElementsAre("-C", "/work/project", "--no-daemon", "-c",
                                            CodexProvider::hooksConfiguration(hooks), "--model", "m1"));
    EXPECT_EQ(spec.workingDirectory, fs::path("/work/project/"));
    // The PATH set by the fixture is not repeated here; CODEX_HOME is passed on if it is set, and
    // without it the map is empty, as checked below.
    EXPECT_EQ(spec.environment, (Command::Environment{{"CODEX_HOME", home.root.string()}}));
    EXPECT_TRUE(spec.supportFiles.empty());
    EXPECT_EQ(spec.remoteControlName, std::nullopt);
    EXPECT_EQ(spec.conversationID, std::nullopt);

    // Plain options: no embedded session and no hooks, so neither --no-daemon nor -c appears.
    const auto resumed = home.provider().launchSpecResuming("0194a1b2-c3d4-7e5f-8a9b-000000000001", "/elsewhere", options());
    ASSERT_TRUE(resumed);
    EXPECT_THAT(resumed->arguments, ElementsAre("resume", "0194a1b2-c3d4-7e5f-8a9b-000000000001", "-C", "/elsewhere"));
    EXPECT_EQ(resumed->workingDirectory, fs::path("/elsewhere"));

    home.environment.erase("CODEX_HOME");
    EXPECT_TRUE(home.provider().launchSpecNewSessionIn("/w", options()).environment.empty());
}

TEST_F(CodexLaunchTests, AThreadIdThatCouldReadAsAnOptionIsNeverResumed) {
    // In "resume -c" the ID would be taken for an option. Such an ID, like an empty one, gives
    // nullopt, whereas a missing program throws.
    for (const char* id : {"", "-c", "--dangerously-bypass-approvals-and-sandbox"}) {
        EXPECT_EQ(home.provider().launchSpecResuming(id, "/w", options()), std::nullopt) << id;
    }
}

TEST_F(CodexLaunchTests, EmbeddedSessionGivesWayToThePersonsOwnChoice) {
    struct Case {
        std::vector<std::string> extra;
        bool embedded;
        std::vector<std::string> arguments;
    };
    // An embedded session adds --no-daemon unless the extra arguments already hold it or --remote,
    // the latter alone or as --remote=value. The name must match in full: --remotely merely starts
    // the same way and does not count.
    const Case cases[] = {
        {{}, true, {"-C", "/w", "--no-daemon"}},
        {{"--remote", "ws://host:4000"}, true, {"-C", "/w", "--remote", "ws://host:4000"}},
        {{"--remote=ws://host"}, true, {"-C", "/w", "--remote=ws://host"}},
        {{"--remotely"}, true, {"-C", "/w", "--no-daemon", "--remotely"}},
        {{"--quiet", "--no-daemon"}, true, {"-C", "/w", "--quiet", "--no-daemon"}},
        {{"--quiet"}, false, {"-C", "/w", "--quiet"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        EXPECT_THAT(home.provider().launchSpecNewSessionIn("/w", options(c.extra, c.embedded)).arguments,
                    ElementsAreArray(c.arguments));
    }
}

TEST_F(CodexLaunchTests, HooksConfigurationIsOneTomlOverride) {
    // The same command serves the three events, and its last word names the provider to the
    // helper.
    EXPECT_EQ(CodexProvider::hooksConfiguration({"/H", "/S"}),
              R"(hooks={ SessionStart = [{ hooks = [{ type = "command", command = "'/H' '/S' 'codex'" }] }], )"
              R"(UserPromptSubmit = [{ hooks = [{ type = "command", command = "'/H' '/S' 'codex'" }] }], )"
              R"(Stop = [{ hooks = [{ type = "command", command = "'/H' '/S' 'codex'" }] }] })");
    // Quoted for the shell first, then escaped for the TOML string.
    EXPECT_NE(CodexProvider::hooksConfiguration({"/it's \"x\"\\", "/S"})
                  .find(R"(command = "'/it'\\''s \"x\"\\' '/S' 'codex'")"),
              std::string::npos);
    EXPECT_NE(CodexProvider::hooksConfiguration({"/a\nb", "/S"}).find(R"(command = "'/a\u000Ab' '/S' 'codex'")"),
              std::string::npos);
}

TEST_F(CodexLaunchTests, ShellRunsTheQuotedHookCommandWithTheSamePath) {
    // What the shell makes of the command is what counts: the helper's path arrives intact.
    const std::string helper = "/tmp/it's a \"helper\"\\";
    // The apostrophe becomes '\'' for the shell and '\\'' in the TOML string. hookCommand brings
    // back the first form, and the shell turns that into a lone apostrophe.
    const std::string command = hookCommand(CodexProvider::hooksConfiguration({helper, "/S"}));
    // printf repeats its format for each argument, so every word the shell makes gets a line of
    // its own. A path split at its space would show as an extra line.
    FILE* shell = ::popen(("printf '%s\\n' " + command).c_str(), "r");
    ASSERT_NE(shell, nullptr);
    char buffer[256] = {};
    std::string printed;
    while (std::fgets(buffer, sizeof buffer, shell)) printed += buffer;
    ASSERT_EQ(WEXITSTATUS(::pclose(shell)), 0);
    EXPECT_EQ(printed, helper + "\n/S\ncodex\n");
}

TEST_F(CodexLaunchTests, NoProgramNoSpecification) {
    home.environment["PATH"] = "/nonexistent";
    // Caught by hand because the error's value is compared, not just its type.
    try {
        (void)home.provider().launchSpecNewSessionIn("/w", options());
        FAIL() << "expected an error";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::notInstalled(ProviderID::codex));
    }
    // "x" passes as a thread ID, so the search for the program is reached.
    EXPECT_THROW((void)home.provider().launchSpecResuming("x", "/w", options()), KestrowError);

    ProviderContext overridden = home.context();
    overridden.executableOverride = home.temp / "missing/codex";
    // A codex can be found on this PATH, yet the missing override still counts: it is not replaced
    // by a search.
    overridden.environment["PATH"] = (home.temp / "bin").string();
    EXPECT_THROW((void)CodexProvider(overridden).launchSpecNewSessionIn("/w", options()), KestrowError);
}

}  // namespace
}  // namespace kestrow
