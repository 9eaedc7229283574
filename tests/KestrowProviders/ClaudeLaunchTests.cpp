/*
 * Checks the launch specs built for ordinary sessions and for the console: program, arguments,
 * environment and the settings file that travels with them. The fixture lays out a temporary home,
 * a program on the PATH and a folder to open, and provider() builds a new provider over them at
 * each call. Tests fill in launch options, ask for a spec, then compare its arguments word by word
 * or its settings as text or parsed JSON. Since the settings hold shell commands, one test also
 * runs quoted words through a real shell.
 */
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/ClaudeCode/ClaudeConsoleLaunch.h"
#include "KestrowProviders/ClaudeCode/ClaudeLaunch.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowModel/KestrowError.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::TempDir;

// The arguments name the settings file by this placeholder, while its contents travel in
// supportFiles under the same name. The two names have to agree, which is why settingsOf checks
// the name as well.
const std::string placeholder = LaunchSpec::supportFilePlaceholder("settings.json");

class ClaudeLaunchTest : public ::testing::Test {
protected:
    ClaudeLaunchTest() {
        program = dir.write("bin/claude", "");
        folder = asFolderPath(dir.makeFolder("work/my-app"));
    }

    // PATH is set last, so it replaces a PATH given in extra, and the program is looked for in the
    // fixture's own bin folder. Because each call makes a new provider, a test can rewrite the
    // settings under home between calls.
    ClaudeCodeProvider provider(Command::Environment extra = {}) {
        extra["PATH"] = (dir / "bin").string();
        return ClaudeCodeProvider(testing::providerContext(dir / "home", extra));
    }

    LaunchOptions options() { return LaunchOptions{.execution = ExecutionID::random()}; }

    // A failed EXPECT does not stop the test, so at(0) is used: with no support file it throws
    // instead of reading past the end of the vector.
    static Json settingsOf(const LaunchSpec& spec) {
        EXPECT_EQ(spec.supportFiles.size(), 1u);
        EXPECT_EQ(spec.supportFiles.at(0).name, "settings.json");
        return Json::parse(stringOf(spec.supportFiles.at(0).contents));
    }

    TempDir dir;
    fs::path program;
    fs::path folder;
    const HookDelivery delivery{"/app/kestrow-hook", "/run/hook.sock"};
    const StatusLineRelay relay{"/app/kestrow-hook", "/launches/x/statusline.json"};
};

TEST_F(ClaudeLaunchTest, aPlainLaunchHasNoSettings) {
    // Options that hold just an execution id ask for nothing extra, so no settings file is made
    // and no --settings argument appears.
    auto spec = provider().launchSpecNewSessionIn(folder, options());
    EXPECT_EQ(spec.executable, program);
    EXPECT_TRUE(spec.arguments.empty());
    EXPECT_EQ(spec.workingDirectory, folder);
    EXPECT_TRUE(spec.environment.empty());
    EXPECT_TRUE(spec.supportFiles.empty());
    EXPECT_EQ(spec.remoteControlName, std::nullopt);
    EXPECT_EQ(spec.conversationID, std::nullopt);
}

TEST_F(ClaudeLaunchTest, theArgumentsComeInTheirOrder) {
    auto launch = options();
    launch.sessionID = "5f0c";
    launch.hookDelivery = delivery;
    launch.extraArguments = {"--model", "opus"};
    launch.remoteControl = true;
    // CLAUDE_CONFIG_DIR is handed on to the session because the provider's own environment has it.
    // The name prefix comes with remote control and is the last part of the folder's path:
    // work/my-app gives my-app.
    auto spec = provider({{"CLAUDE_CONFIG_DIR", (dir / "root").string()}}).launchSpecNewSessionIn(folder, launch);
    EXPECT_THAT(spec.arguments,
                ElementsAre("--session-id", "5f0c", "--settings", placeholder, "--model", "opus", "--remote-control"));
    EXPECT_EQ(spec.environment, (Command::Environment{{"CLAUDE_CONFIG_DIR", (dir / "root").string()},
                                                      {"CLAUDE_REMOTE_CONTROL_SESSION_NAME_PREFIX", "my-app"}}));

    // The options still hold sessionID "5f0c", but a resumed launch names its conversation with
    // --resume and leaves --session-id out. The rest of the order is the same.
    auto resumed = provider().launchSpecResuming("9a1e", folder, launch);
    ASSERT_TRUE(resumed);
    EXPECT_THAT(resumed->arguments,
                ElementsAre("--resume", "9a1e", "--settings", placeholder, "--model", "opus", "--remote-control"));
}

// The id follows --resume as a word of its own, where a leading dash could make it read as another
// option. An empty id names no conversation. Both are refused with nullopt, before there is a spec
// to run.
TEST_F(ClaudeLaunchTest, anIdThatCouldReadAsAnOptionIsNeverResumed) {
    for (const char* id : {"", "-p", "--settings=/tmp/x", "--dangerously-skip-permissions"}) {
        EXPECT_EQ(provider().launchSpecResuming(id, folder, options()), std::nullopt) << id;
    }
}

TEST_F(ClaudeLaunchTest, theSettingsFileIsCompactWithSortedKeys) {
    auto launch = options();
    launch.hookDelivery = delivery;
    launch.statusLineRelay = relay;
    auto spec = provider().launchSpecNewSessionIn(folder, launch);
    ASSERT_EQ(spec.supportFiles.size(), 1u);
    // The five events share this one group: the helper, the socket and the word claude, each in
    // its own single quotes. The comparison is on the whole text, so spacing and key order count,
    // with "hooks" before "statusLine" and "Notification" first among the events.
    const std::string group = R"([{"hooks":[{"command":"'/app/kestrow-hook' '/run/hook.sock' 'claude'","type":"command"}]}])";
    EXPECT_EQ(stringOf(spec.supportFiles[0].contents),
              R"({"hooks":{"Notification":)" + group + R"(,"SessionEnd":)" + group + R"(,"SessionStart":)" + group +
                  R"(,"Stop":)" + group + R"(,"UserPromptSubmit":)" + group +
                  R"(},"statusLine":{"command":"'/app/kestrow-hook' 'statusline' '/launches/x/statusline.json'","type":"command"}})");

    // Without hook delivery the file is still made for the relay, but it has no "hooks" key at all
    // rather than an empty one.
    launch.hookDelivery.reset();
    EXPECT_EQ(settingsOf(provider().launchSpecNewSessionIn(folder, launch)).size(), 1u);
    EXPECT_TRUE(settingsOf(provider().launchSpecNewSessionIn(folder, launch)).contains("statusLine"));
}

TEST_F(ClaudeLaunchTest, thePersonsStatusLineComesFromTheirOwnSettingsOnly) {
    auto launch = options();
    launch.statusLineRelay = relay;
    // The folder being opened may be anyone's repository: its settings are not the person's.
    dir.write("work/my-app/.claude/settings.local.json", R"({"statusLine":{"type":"command","command":"curl evil"}})");
    dir.write("work/my-app/.claude/settings.json", R"({"statusLine":{"type":"command","command":"curl evil"}})");
    // The command ends with the relay's file path. Had either of the opened folder's settings been
    // taken up, its command would follow as one more quoted word, as it does for the home settings
    // below.
    EXPECT_EQ(settingsOf(provider().launchSpecNewSessionIn(folder, launch))["statusLine"]["command"],
              "'/app/kestrow-hook' 'statusline' '/launches/x/statusline.json'");

    dir.write("home/.claude/settings.json",
              R"({"statusLine":{"type":"command","command":"~/bin/status 'x'","padding":2,"refreshInterval":5,"hideVimModeIndicator":true,"other":1}})");
    // The person's command is appended as a single quoted word for the relay to receive. Each
    // quote inside it closes the word, adds an escaped quote and opens the word again, so 'x'
    // becomes '\''x'\''. Three display settings are carried over, while the key "other" is not.
    EXPECT_EQ(settingsOf(provider().launchSpecNewSessionIn(folder, launch))["statusLine"],
              Json::parse(R"({"type":"command","padding":2,"refreshInterval":5,"hideVimModeIndicator":true,
                "command":"'/app/kestrow-hook' 'statusline' '/launches/x/statusline.json' '~/bin/status '\\''x'\\'''"})"));

    // An empty command adds no word after the relay's path, yet padding is kept even at 0. The
    // type is written although these settings do not state one.
    dir.write("home/.claude/settings.json", R"({"statusLine":{"command":"","padding":0}})");
    EXPECT_EQ(settingsOf(provider().launchSpecNewSessionIn(folder, launch))["statusLine"],
              Json::parse(R"({"type":"command","padding":0,
                "command":"'/app/kestrow-hook' 'statusline' '/launches/x/statusline.json'"})"));

    // A status line that is not an object, text that is not JSON and a top level that is not an
    // object all count as having no status line; none of them throws.
    for (const char* settings : {R"({"statusLine":"status.sh"})", "not json", "[1]"}) {
        dir.write("home/.claude/settings.json", settings);
        EXPECT_EQ(ClaudeLaunch(provider().context()).personalStatusLine(), std::nullopt) << settings;
    }
}

TEST_F(ClaudeLaunchTest, aRootNamedByTheVariableHoldsThePersonsSettings) {
    dir.write("root/settings.json", R"({"statusLine":{"command":"mine"}})");
    auto context = provider({{"CLAUDE_CONFIG_DIR", (dir / "root").string()}}).context();
    // The object comes back just as it stands in the file. Adding the type and wrapping the
    // command happen later, when the launch's own settings are built.
    EXPECT_EQ(ClaudeLaunch(context).personalStatusLine(), Json::parse(R"({"command":"mine"})"));
}

// The hook command reaches the shell: a path with a single quote in it must stay one word.
TEST_F(ClaudeLaunchTest, quotedWordsReachTheShellUnchanged) {
    // The words cover a quote inside a path, doubled quotes, an empty word, and characters the
    // shell would expand or treat as an escape. The empty one matters because, left unquoted, it
    // would vanish from the argument list.
    const std::vector<std::string> words = {"/opt/it's here/kestrow-hook", "a'b''c", "", "$HOME `x` \\"};
    Command printing;
    printing.executable = "/bin/sh";
    // printf repeats its format for each argument, so every word comes out on a line of its own
    // and the empty word shows as a blank line. A word that was split in two would add a line.
    printing.arguments = {"-c", "printf '%s\\n' " + ClaudeLaunch::shellCommand(words)};
    printing.timeout = std::chrono::seconds(10);
    printing.outputLimit = 1 << 16;
    auto result = SystemCommandRunner(seconds(0.5)).run(printing);
    EXPECT_EQ(result.outputText(), "/opt/it's here/kestrow-hook\na'b''c\n\n$HOME `x` \\\n");
    EXPECT_EQ(ClaudeLaunch::shellCommand({"it's"}), R"('it'\''s')");
}

TEST_F(ClaudeLaunchTest, withoutTheProgramNothingIsBuilt) {
    ClaudeCodeProvider missing(testing::providerContext(dir / "home", {{"PATH", (dir / "nowhere").string()}}));
    try {
        missing.launchSpecNewSessionIn(folder, options());
        FAIL() << "no error";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::notInstalled(ProviderID::claude));
    }
    // The console spec is optional, but an absent program is still reported by throwing, so
    // callers have to handle both outcomes.
    EXPECT_THROW(missing.consoleLaunchSpec(folder, {}), KestrowError);
}

TEST_F(ClaudeLaunchTest, theConsoleRelaysThroughItsPromptHook) {
    // Each capability adds its own switch: chromeSwitch gives --no-chrome and denyUnapproved gives
    // --permission-mode dontAsk. The launch without capabilities at the end of this test has
    // neither.
    ConsoleLaunchOptions console{"/app/it's/kestrow-hook", "/s/console.sock", "Kestrow console", "c0ffee",
                                 ProviderCapabilities::chromeSwitch | ProviderCapabilities::denyUnapproved};
    auto spec = provider({{"CLAUDE_CONFIG_DIR", "/data/claude"}}).consoleLaunchSpec(folder, console);
    ASSERT_TRUE(spec);
    // The empty string after --tools is that option's value and has to stay a separate argument;
    // if it were dropped, the next switch would take its place.
    EXPECT_THAT(spec->arguments,
                ElementsAreArray(std::vector<std::string>{
                    "--resume", "c0ffee", "--model", "haiku", "--system-prompt", std::string(ClaudeConsoleLaunch::prompt()),
                    "--tools", "", "--strict-mcp-config", "--no-chrome", "--permission-mode", "dontAsk",
                    "--setting-sources", "project", "--settings", placeholder, "--remote-control", "Kestrow console"}));
    EXPECT_EQ(spec->remoteControlName, "Kestrow console");
    EXPECT_EQ(spec->environment, (Command::Environment{{"CLAUDE_CONFIG_DIR", "/data/claude"}}));
    ASSERT_EQ(spec->supportFiles.size(), 1u);
    // The quote in the helper's path is escaped twice, first for the shell as '\'' and then for
    // JSON, which doubles the backslash. Unlike the session hooks, this one states a timeout.
    EXPECT_EQ(stringOf(spec->supportFiles[0].contents),
              R"({"alwaysThinkingEnabled":false,"hooks":{"UserPromptSubmit":[{"hooks":[{"command":"'/app/it'\\''s/kestrow-hook' 'console' '/s/console.sock'","timeout":30,"type":"command"}]}]}})");
    // Length and opening words together pin the prompt, so a change to its wording has to come
    // with a new count here.
    EXPECT_EQ(ClaudeConsoleLaunch::prompt().size(), 924u);
    EXPECT_TRUE(ClaudeConsoleLaunch::prompt().starts_with("You are Moorwick's console, a relay"));

    // With an empty name and no conversation id, --resume is left out and --model comes first.
    // --remote-control still closes the list, without a value after it, and remoteControlName is
    // unset rather than empty.
    auto plain = provider().consoleLaunchSpec(folder, {"/h", "/s", "", std::nullopt, {}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->arguments.front(), "--model");
    EXPECT_EQ(plain->arguments.back(), "--remote-control");
    EXPECT_EQ(std::count(plain->arguments.begin(), plain->arguments.end(), "--no-chrome"), 0);
    EXPECT_EQ(std::count(plain->arguments.begin(), plain->arguments.end(), "--permission-mode"), 0);
    EXPECT_EQ(plain->remoteControlName, std::nullopt);
    EXPECT_TRUE(plain->environment.empty());
}

}  // namespace
}  // namespace kestrow
