/*
 * Follows the environment of a launch from its making to the program that receives it.
 * LaunchEnvironment merges variables and fills in file paths, HostedLaunch turns the result into a
 * shell file and a wrapper that reads it, and LaunchFolder keeps that file on disk with its
 * owner-only modes. The text of the file and the wrapper is compared exactly, and WrapperRun then
 * runs the wrapper with a real /bin/sh. The folder tests look at modes, links and ownership,
 * because the files can carry secrets.
 */
#include "KestrowCore/Tmux/HostedLaunch.h"
#include "KestrowModel/LaunchEnvironment.h"
#include "KestrowCore/Hosting/LaunchFolder.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/LaunchSpec.h"
#include "tests/support/ScopedUmask.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrow {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TempDir;

using testing::fileText;

using testing::modeOf;

TEST(LaunchEnvironment, ForcedAndRemovedVariablesWinOverCapturedAndOverrides) {
    LaunchEnvironment::Environment captured{
        {"PATH", "/usr/bin"},          {"HOME", "/root"},           {"KESTROW_EXECUTION_ID", "old"},
        {"TERM_SESSION_ID", "w0t0p0"}, {"TMUX", "/tmp/tmux-0/default,1,0"}, {"TMUX_PANE", "%1"},
        {"TERM_PROGRAM_VERSION", "3"}, {"CLAUDE_PID", "77"},        {"EDITOR", "vi"},
    };
    // EDITOR replaces the captured value and CODEX_HOME is simply added. TERM and MOORWICK lose to
    // forced values, and CLAUDECODE is removed although it is given here.
    LaunchEnvironment::Environment overrides{
        {"TERM", "dumb"}, {"CLAUDECODE", "1"}, {"EDITOR", "nano"}, {"CODEX_HOME", "/c"}, {"MOORWICK", "0"}};

    LaunchEnvironment::Environment result = LaunchEnvironment::environment(captured, overrides);

    EXPECT_EQ(result, (LaunchEnvironment::Environment{
                          {"PATH", "/usr/bin"},
                          {"HOME", "/root"},
                          {"EDITOR", "nano"},
                          {"CODEX_HOME", "/c"},
                          {"TERM", "xterm-256color"},
                          {"COLORTERM", "truecolor"},
                          {"TERM_PROGRAM", "Moorwick"},
                          {"MOORWICK", "1"},
                      }));
    // Each marker is put into both inputs, so removing it from the captured variables alone would
    // not pass.
    for (const std::string& marker : LaunchEnvironment::inheritedAgentMarkers()) {
        EXPECT_FALSE(LaunchEnvironment::environment({{marker, "x"}}, {{marker, "y"}}).contains(marker)) << marker;
    }
    // Pins the length of the list, so adding or dropping a marker has to be a deliberate change
    // here too.
    EXPECT_EQ(LaunchEnvironment::inheritedAgentMarkers().size(), 11u);
}

TEST(LaunchEnvironment, PlaceholdersBecomeThePathsOfTheWrittenFiles) {
    // Only the names matter for the placeholders, so the contents stay empty.
    std::vector<SupportFile> files{{"settings.json", {}}, {"status.json", {}}};
    std::string settings = LaunchSpec::supportFilePlaceholder("settings.json");
    std::string status = LaunchSpec::supportFilePlaceholder("status.json");
    // One argument holds the first placeholder twice with another between them, so replacing just
    // the first occurrence would fail.
    std::vector<std::string> arguments{"--settings", settings, "--both=" + settings + "," + status + "," + settings,
                                       "plain"};

    EXPECT_THAT(LaunchEnvironment::substitutePlaceholders(arguments, files, std::filesystem::path("/l/abc/")),
                ElementsAre("--settings", "/l/abc/settings.json",
                            "--both=/l/abc/settings.json,/l/abc/status.json,/l/abc/settings.json", "plain"));
    // Without a folder, or without files, there is no path to put in, and the arguments come back
    // unchanged.
    EXPECT_EQ(LaunchEnvironment::substitutePlaceholders(arguments, files, std::nullopt), arguments);
    EXPECT_EQ(LaunchEnvironment::substitutePlaceholders(arguments, {}, std::filesystem::path("/l/abc/")), arguments);
    // The same name must give the same placeholder each time, since the arguments are built at one
    // point and substituted at another.
    EXPECT_EQ(settings, LaunchSpec::supportFilePlaceholder("settings.json"));
    EXPECT_NE(settings, status);
}

TEST(HostedLaunch, EnvironmentFileExportsPortableNamesInOrderAndQuotesValues) {
    // 9LIVES and HAS-HYPHEN are no shell names and are skipped; PWD, SHLVL, _, TERM and TMUX have
    // valid names but are left out as well.
    HostedLaunch::Environment environment{
        {"Z_LAST", "z"},       {"A_FIRST", "it's"},  {"9LIVES", "x"},   {"HAS-HYPHEN", "x"}, {"PWD", "/x"},
        {"TERM", "xterm"},     {"_private", "p q"},  {"EMPTY", ""},     {"SHLVL", "2"},      {"_", "/bin/env"},
        {"MULTI", "a\nb'c'"},  {"TMUX", "/s,1,0"},
    };

    std::string agent = stringOf(HostedLaunch::environmentFile(environment, {}, HostedLaunch::tmuxOwned()));
    // Names are in byte order, which puts _private after Z_LAST. A single quote closes the quoted
    // text, adds an escaped quote and opens it again, so it's becomes 'it'\''s'. A line feed
    // simply stays inside the quotes.
    EXPECT_EQ(agent,
              "# Written by Moorwick for one launch; read once and deleted.\n"
              "export A_FIRST='it'\\''s'\n"
              "export EMPTY=''\n"
              "export MULTI='a\nb'\\''c'\\'''\n"
              "export Z_LAST='z'\n"
              "export _private='p q'\n");

    // The second argument lists names to unset, written one per line after the comment line.
    std::string shell = stringOf(HostedLaunch::environmentFile({}, HostedLaunch::serverAddress(), HostedLaunch::tmuxOwned()));
    EXPECT_EQ(shell, "# Written by Moorwick for one launch; read once and deleted.\nunset TMUX\nunset TMUX_PANE\n");
    // The comment line has 61 bytes and "unset OK" with its line feed has 9. Neither 1X nor
    // bad-name is a portable name, so they add nothing.
    EXPECT_EQ(stringOf(HostedLaunch::environmentFile({{"1X", "y"}}, {"bad-name", "OK"}, {})).size(), 61u + 9u);
}

TEST(HostedLaunch, PortableNames) {
    for (const char* name : {"A", "_", "_x9", "PATH", "lower_case"}) {
        EXPECT_TRUE(HostedLaunch::isPortableName(name)) << name;
    }
    // Names go into the shell file unquoted, so anything beyond ASCII letters, digits and
    // underscores, or a leading digit, has to be refused.
    for (const char* name : {"", "9A", "A-B", "A B", "A=B", "É"}) {
        EXPECT_FALSE(HostedLaunch::isPortableName(name)) << name;
    }
}

TEST(HostedLaunch, WrapperTextWithTheStandardAndQuotedToolPaths) {
    // The loop unsets each inherited variable except the five that belong to the terminal, PATH
    // included, which is why the tools are named by full path. Then the file is read and, if that
    // worked, deleted. A folder that cannot be entered ends the shell with 125; otherwise shift
    // drops file and folder, and exec replaces the shell with the program.
    EXPECT_EQ(HostedLaunch::wrapper(),
              "for v in $('/usr/bin/env' | '/usr/bin/sed' -n 's/^\\([A-Za-z_][A-Za-z0-9_]*\\)=.*/\\1/p'); do case \"$v\" "
              "in TMUX|TMUX_PANE|TERM|TERM_PROGRAM|TERM_PROGRAM_VERSION) ;; *) unset \"$v\" 2>/dev/null ;; esac; done; "
              ". \"$1\" && '/bin/rm' -f \"$1\"; cd \"$2\" || exit 125; shift 2; exec \"$@\"");
    // Tool paths are quoted like values, so a quote inside a path cannot end the shell word early.
    std::string remote = HostedLaunch::wrapperScript("/opt/it's/env", "/s", "/r");
    EXPECT_TRUE(remote.starts_with("for v in $('/opt/it'\\''s/env' | '/s' -n "));
    EXPECT_THAT(remote, HasSubstr(" && '/r' -f \"$1\""));
}

// The wrapper run the way the tmux server runs it: /bin/sh -c <wrapper> moorwick-env <file> <folder> <program...>.
class WrapperRun : public ::testing::Test {
protected:
    CommandResult runWrapper(const std::filesystem::path& folder, const std::vector<std::string>& program) {
        Command command;
        command.executable = "/bin/sh";
        // The argument after the script becomes $0, so the file is $1, the folder $2, and the
        // program with its arguments follows.
        command.arguments = {"-c", HostedLaunch::wrapper(), "moorwick-env", environmentFile.string(), folder.string()};
        command.arguments.insert(command.arguments.end(), program.begin(), program.end());
        // Plays the part of the tmux server's own environment. SERVER_ONLY and HOME must not reach
        // the program, while TERM must.
        command.environment = {{"PATH", "/usr/bin:/bin"}, {"TMUX", "/s,1,0"}, {"TERM", "screen"},
                               {"SERVER_ONLY", "leaks"}, {"HOME", "/nowhere"}};
        command.timeout = std::chrono::seconds(10);
        command.outputLimit = 1 << 20;
        return SystemCommandRunner(std::chrono::milliseconds(200)).run(command);
    }

    TempDir folder{"kestrow-wrapper"};
    // Must be declared after folder, because members are initialised in that order and this one is
    // built from it. Only the path is set here; each test writes the file.
    std::filesystem::path environmentFile = folder / "environment";
};

TEST_F(WrapperRun, TheProgramGetsTheFileEnvironmentAndTheFileIsGone) {
    // The value of QUOTED would change if the shell expanded the variable or ran the backquoted
    // text. TERM and TMUX_PANE are there to be left out of the file.
    HostedLaunch::Environment launch{{"PATH", "/usr/bin:/bin"}, {"QUOTED", "it's $HOME `x`"}, {"TERM", "xterm-256color"},
                                     {"TMUX_PANE", "%9"}};
    Bytes file = HostedLaunch::environmentFile(launch, HostedLaunch::serverAddress(), HostedLaunch::tmuxOwned());
    folder.write("environment", stringOf(file));
    std::filesystem::path work = folder.makeFolder("work");

    // The word "ignored" becomes $0 of the inner shell and has no effect on its output.
    CommandResult result = runWrapper(work, {"/bin/sh", "-c", "pwd; env | sort", "ignored"});

    ASSERT_EQ(result.exitStatus, 0) << result.errorText();
    std::string output = result.outputText();
    EXPECT_TRUE(output.starts_with(work.string() + "\n")) << output;
    EXPECT_THAT(output, HasSubstr("QUOTED=it's $HOME `x`\n"));
    // The server's TERM survives, not the xterm-256color of the launch.
    EXPECT_THAT(output, HasSubstr("TERM=screen\n"));
    EXPECT_THAT(output, Not(HasSubstr("SERVER_ONLY")));
    // The loop spares TMUX, so it is the unset lines in the file that remove it. The search text
    // covers TMUX_PANE too.
    EXPECT_THAT(output, Not(HasSubstr("TMUX")));
    // HOME came from the server and the file does not export it. The $HOME inside QUOTED is not
    // followed by an equals sign, so it cannot match.
    EXPECT_THAT(output, Not(HasSubstr("HOME=")));
    EXPECT_FALSE(std::filesystem::exists(environmentFile));
}

TEST_F(WrapperRun, AMissingWorkingFolderExitsWith125WithoutStartingTheProgram) {
    // Holds nothing but the comment line, which is enough for the wrapper to read it and go on to
    // the folder.
    folder.write("environment", stringOf(HostedLaunch::environmentFile({}, {}, {})));
    std::filesystem::path marker = folder / "started";

    // The program would leave a file behind, so its absence shows that exec was not reached.
    CommandResult result = runWrapper(folder / "gone", {"/bin/sh", "-c", "touch " + marker.string()});

    EXPECT_EQ(result.exitStatus, 125);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(HostedLaunch, RejoinedEntryFromMetadata) {
    struct Case {
        std::map<std::string, std::string> metadata;
        HostedLaunch::RejoinedEntry expected;
    };
    // An entry of "none" or of no characters counts as no entry, the same as empty metadata. The
    // second field turns false in the one case where a remote control name is present without any
    // record of a rejoined entry.
    const std::vector<Case> cases{
        {{}, {std::nullopt, true}},
        {{{"KESTROW_REJOINED_ENTRY", "none"}, {"KESTROW_REMOTE_CONTROL_NAME", "n"}}, {std::nullopt, true}},
        {{{"KESTROW_REJOINED_ENTRY", ""}}, {std::nullopt, true}},
        {{{"KESTROW_REJOINED_ENTRY", "entry-7"}}, {"entry-7", true}},
        {{{"KESTROW_REMOTE_CONTROL_NAME", "n"}}, {std::nullopt, false}},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(HostedLaunch::rejoinedEntry(testCase.metadata), testCase.expected)
            << ::testing::PrintToString(testCase.metadata);
    }
}

TEST(LaunchFolder, FoldersAreOwnerOnlyAndSecretsAre0600) {
    TempDir support{"kestrow-launches"};
    ExecutionID execution = ExecutionID::random();
    std::filesystem::path folder = LaunchFolder::path(support / "launches", execution);
    // The path ends in a slash, as the other folder paths in these tests do.
    EXPECT_EQ(folder, support / "launches" / (execution.text() + "/"));

    LaunchFolder::create(folder);
    LaunchFolder::create(folder);  // the console launch creates it first; the tmux launch again
    EXPECT_EQ(modeOf(support / "launches"), 0700u);
    EXPECT_EQ(modeOf(folder / ""), 0700u);

    std::filesystem::path environment = LaunchFolder::writeEnvironmentFile(folder, bytesOf("export A='1'\n"));
    EXPECT_EQ(modeOf(environment), 0600u);
    // A second write replaces the file: the first export must be gone, not followed by the new
    // one.
    LaunchFolder::writeEnvironmentFile(folder, bytesOf("export B='2'\n"));
    EXPECT_EQ(fileText(environment), "export B='2'\n");
    LaunchFolder::removeEnvironmentFile(folder);
    EXPECT_FALSE(std::filesystem::exists(environment));
    // Removing what is already gone is no error, so cleaning up can be repeated; the same holds
    // for the whole folder below.
    LaunchFolder::removeEnvironmentFile(folder);

    LaunchFolder::writeConsoleToken(folder, "s3cret");
    EXPECT_EQ(fileText(LaunchFolder::consoleTokenFile(folder)), "s3cret");
    EXPECT_EQ(modeOf(LaunchFolder::consoleTokenFile(folder)), 0600u);
    EXPECT_EQ(LaunchFolder::consoleTokenFile(folder).filename(), "console-token");

    LaunchFolder::removeSupportDirectory(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    LaunchFolder::removeSupportDirectory(folder);
    // A launch without a folder can be cleaned up by the same call.
    LaunchFolder::removeSupportDirectory(std::nullopt);
}

TEST(LaunchFolder, EnvironmentFileIsNeverWrittenThroughALink) {
    TempDir support{"kestrow-launches"};
    std::filesystem::path folder = support / "l/";
    LaunchFolder::create(folder);
    std::filesystem::path elsewhere = support / "elsewhere";
    // The target does not exist, so following the link on writing would create it, and the check
    // below would see it.
    std::filesystem::create_symlink(elsewhere, folder / "environment");

    LaunchFolder::writeEnvironmentFile(folder, bytesOf("x"));

    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    // The link has been replaced by a file of its own.
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "environment"));
}

TEST(LaunchFolder, SupportFilesAreWrittenByNameAndOnlyByPlainNames) {
    TempDir support{"kestrow-launches"};
    std::filesystem::path folder = support / "l/";
    LaunchFolder::create(folder);

    LaunchFolder::writeSupportFiles(folder, {{"settings.json", bytesOf("{}")}, {"b", bytesOf("2")}});
    EXPECT_EQ(fileText(folder / "settings.json"), "{}");
    // Replaces the one file named here and leaves b from the first call in place, which the count
    // of 2 at the end confirms.
    LaunchFolder::writeSupportFiles(folder, {{"settings.json", bytesOf("{\"new\":1}")}});
    EXPECT_EQ(fileText(folder / "settings.json"), "{\"new\":1}");

    // An empty name, the parent folder and any name with a slash are refused, so no file can land
    // outside the launch folder or deeper in it.
    for (const char* name : {"", "..", "../escape", "a/b"}) {
        EXPECT_THROW(LaunchFolder::writeSupportFiles(folder, {{name, bytesOf("x")}}), SystemError) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(support / "escape"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 2);
}

using testing::ScopedUmask;

TEST(LaunchFolder, EveryFolderIs0700AndEveryFileIs0600WhateverTheUmask) {
    // A umask only takes bits away, so with 0 the usual 0777 and 0666 would stay as they are. The
    // exact modes hold only if they are asked for explicitly.
    for (mode_t mask : {mode_t{022}, mode_t{002}, mode_t{0}}) {
        SCOPED_TRACE(mask);
        // Set before the temporary folder is made, so everything created in this round is subject
        // to it.
        ScopedUmask scoped(mask);
        TempDir support{"kestrow-launches"};
        std::filesystem::path folder = support / "launches" / "l/";
        LaunchFolder::create(folder);
        LaunchFolder::writeSupportFiles(folder, {{"settings.json", bytesOf("{}")}});
        std::filesystem::path environment = LaunchFolder::writeEnvironmentFile(folder, bytesOf("export A='1'\n"));
        LaunchFolder::writeConsoleToken(folder, "s3cret");

        EXPECT_EQ(modeOf(support / "launches"), 0700u);
        EXPECT_EQ(modeOf(folder / ""), 0700u);
        EXPECT_EQ(modeOf(folder / "settings.json"), 0600u);
        EXPECT_EQ(modeOf(environment), 0600u);
        EXPECT_EQ(modeOf(LaunchFolder::consoleTokenFile(folder)), 0600u);
        // Nothing but the three files: no temporary file stays.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{}), 3);
    }
}

TEST(LaunchFolder, NothingIsWrittenIntoAFolderSomeoneElseChose) {
    TempDir support{"kestrow-launches"};
    std::filesystem::path chosen = support.makeFolder("chosen");
    // Open to everyone, so a refusal cannot come from missing permissions.
    std::filesystem::permissions(chosen, std::filesystem::perms::all);
    std::filesystem::path folder = support / "launches" / "l/";
    std::filesystem::create_directories(support / "launches");
    // The launch folder's name already exists as a link to that open folder. Creation may not
    // accept it as its own, and each of the writers has to check again by itself.
    std::filesystem::create_directory_symlink(chosen, support / "launches" / "l");

    EXPECT_THROW(LaunchFolder::create(folder), SystemError);
    EXPECT_THROW(LaunchFolder::writeSupportFiles(folder, {{"settings.json", bytesOf("{}")}}), SystemError);
    EXPECT_THROW(LaunchFolder::writeEnvironmentFile(folder, bytesOf("export TOKEN='x'\n")), SystemError);
    EXPECT_THROW(LaunchFolder::writeConsoleToken(folder, "s3cret"), SystemError);
    EXPECT_TRUE(std::filesystem::is_empty(chosen));
    // The mode is unchanged too: tightening it to 0700 through the link would also have touched
    // the chosen folder.
    EXPECT_EQ(modeOf(chosen), 0777u);

    // A real folder that another user made is refused too.
    std::filesystem::remove(support / "launches" / "l");
    std::filesystem::create_directory(support / "launches" / "l");
    // Giving a folder away needs root, so the test stops here when it runs as another user.
    ASSERT_EQ(::chown((support / "launches" / "l").c_str(), 65534, 65534), 0);
    EXPECT_THROW(LaunchFolder::writeEnvironmentFile(folder, bytesOf("export TOKEN='x'\n")), SystemError);
    EXPECT_TRUE(std::filesystem::is_empty(support / "launches" / "l"));
}

TEST(LaunchFolder, AFolderThatCannotBeMadeThrows) {
    TempDir support{"kestrow-launches"};
    support.write("file", "");
    // The parent is a plain file, so no folder can be made under it, and the failure has to reach
    // the caller.
    EXPECT_THROW(LaunchFolder::create(support / "file" / "l/"), SystemError);
}

}  // namespace
}  // namespace kestrow
