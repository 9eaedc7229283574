/*
 * Checks how git is called and how its answers are read, without running git: the answers are
 * built by hand as a status, output and error text. The tests follow a call from its environment
 * and command line, through the questions that locate a repository and its head, to the sorting of
 * failures into kinds. The later ones cover switching off filter programs that a repository's own
 * configuration names, which takes one of two routes depending on git's version. The last test
 * looks for git along a PATH.
 */
#include "KestrowCore/Git/GitCommands.h"

#include "KestrowCore/Git/GitLocator.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/RemoteError.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/FuzzFindings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

CommandResult answer(std::int32_t status, const std::string& output, const std::string& errorOutput = {}) {
    return FakeCommandRunner::result(status, output, errorOutput);
}

TEST(GitCommands, TheLocalEnvironmentIsTheLoginShellsWithoutRepositorySelectionAndWithTheCallVariablesForced) {
    // HOME is only in the process environment and still arrives, while PATH is in both and the
    // login shell's wins. Variables that select a repository are dropped from either source, or
    // git would look at that repository and not at the folder it is given.
    const Command::Environment process{{"PATH", "/app/bin"}, {"HOME", "/home/u"}, {"GIT_INDEX_FILE", "/x/index"}};
    const Command::Environment login{{"PATH", "/login/bin"},     {"GIT_DIR", "/elsewhere/.git"},
                                     {"GIT_WORK_TREE", "/elsewhere"}, {"LC_ALL", "de_DE.UTF-8"},
                                     {"GIT_TERMINAL_PROMPT", "1"}};
    const GitCommands commands("/usr/bin/git", login, process);
    // LC_ALL=C replaces the user's language because failures are told apart by git's English
    // wording. A terminal prompt of 0 keeps git from waiting for a password nobody can type.
    const Command::Environment expected{{"PATH", "/login/bin"},      {"HOME", "/home/u"},       {"LC_ALL", "C"},
                                        {"GIT_TERMINAL_PROMPT", "0"}, {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_NO_LAZY_FETCH", "1"}};
    EXPECT_EQ(commands.environment(), expected);
    EXPECT_FALSE(commands.inheritsEnvironment());

    // Without given environments only the call variables are set and the rest is inherited from
    // wherever the command runs.
    const GitCommands machine(std::string("/opt/git/bin/git"));
    EXPECT_EQ(machine.executable(), fs::path("/opt/git/bin/git"));
    EXPECT_EQ(machine.environment(), GitCommands::callEnvironment());
    EXPECT_TRUE(machine.inheritsEnvironment());
}

TEST(GitCommands, CommandLinesPointGitAtTheFolderAndSwitchOffWhatARepositoryCouldRun) {
    const GitCommands commands("/usr/bin/git", {}, {});
    // A trailing slash is removed, except from "/" where it is the whole path.
    for (const auto& [folder, key] : std::vector<std::pair<fs::path, std::string>>{
             {"/", "/"}, {"/work/repo/", "/work/repo"}, {"/work/repo", "/work/repo"}}) {
        const auto command = commands.command({"status"}, folder, std::chrono::seconds(10), 123);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->executable, fs::path("/usr/bin/git"));
        // These options belong to git itself and so must stand before the subcommand.
        // core.fsmonitor may name a program in the repository's configuration, and git would run
        // it during a status.
        EXPECT_EQ(command->arguments, (std::vector<std::string>{"-C", key, "--no-optional-locks", "-c",
                                                                "core.fsmonitor=false", "status"}));
        // The folder is passed with "-C" alone, so no working directory is set for the process.
        EXPECT_FALSE(command->workingDirectory);
        EXPECT_FALSE(command->standardInput);
        EXPECT_EQ(command->timeout, std::chrono::seconds(10));
        EXPECT_EQ(command->outputLimit, 123);
    }
    // Without a git executable there is no command, and callers get none instead of a command that
    // cannot start.
    EXPECT_FALSE(GitCommands(std::nullopt, {}, {}).command({"status"}, "/", std::chrono::seconds(1), 1));
}

// Each answer is one path and its line feed, its bytes kept: a name that is not UTF-8 or holds
// a line feed is the folder's own.
TEST(GitCommands, ResolveAnswersOfEveryShape) {
    struct Case {
        // In order: the top folder, the worktree's git directory and the common git directory.
        std::vector<std::string> outputs;
        std::optional<GitWorktreeLocation> local;
        std::optional<GitRefFormat> machine;  // with "reftable\n" after the last path
    };
    // Each path gains a trailing slash on the way from git's output to the location.
    const GitWorktreeLocation plain{"/a/", "/a/.git/", "/a/.git/"};
    // Just one line feed is taken off the end. "/r\n\n" is therefore the folder "/r\n", and
    // trimming all white space would name a different folder. An empty path, an embedded NUL or a
    // wrong number of answers rejects the whole location.
    const std::vector<Case> cases{
        {{"/a\n", "/a/.git\n", "/a/.git\n"}, plain, GitRefFormat::reftable},
        {{"/r\xffp\n", "/r\xffp/.git\n", "/r\xffp/.git\n"}, GitWorktreeLocation{"/r\xffp/", "/r\xffp/.git/", "/r\xffp/.git/"},
         GitRefFormat::reftable},
        {{"/r\np\n", "/r\np/.git\n", "/r\np/.git\n"}, GitWorktreeLocation{"/r\np/", "/r\np/.git/", "/r\np/.git/"},
         GitRefFormat::reftable},
        {{"/r\n\n", "/r\n/.git\n", "/r\n/.git\n"}, GitWorktreeLocation{"/r\n/", "/r\n/.git/", "/r\n/.git/"}, GitRefFormat::reftable},
        {{"/a", "/a/.git\n", "/a/.git\n"}, std::nullopt, std::nullopt},           // no line feed: cut off
        {{"/a\n", "relative/.git\n", "/a/.git\n"}, std::nullopt, std::nullopt},  // not absolute
        {{"/a\n", "\n", "/a/.git\n"}, std::nullopt, std::nullopt},
        {{"/a\n", std::string("/a\0b\n", 5), "/a/.git\n"}, std::nullopt, std::nullopt},
        {{"/a\n", "/a/.git\n"}, std::nullopt, std::nullopt},  // a question unanswered
        {{}, std::nullopt, std::nullopt},
    };
    for (const auto& item : cases) {
        std::vector<CommandResult> local;
        for (const auto& output : item.outputs) local.push_back(answer(0, output));
        SCOPED_TRACE(local.empty() ? "" : stringOf(local.front().output));
        EXPECT_EQ(GitCommands::location(local), item.local);
        std::vector<CommandResult> machine = local;
        // The machine's last answer carries the reference format after the path, so the format
        // line is appended to the same outputs here. Both readers are then tested on the same
        // paths.
        if (!machine.empty()) machine.back().output = bytesOf(stringOf(machine.back().output) + "reftable\n");
        const auto located = GitCommands::machineLocation(machine);
        // Compared in two steps: first whether there is an answer and its format, then the
        // location, which must equal the local one.
        EXPECT_EQ(located ? std::optional(located->second) : std::nullopt, item.machine);
        if (located) {
            EXPECT_EQ(located->first, item.local);
        }
    }
    // A git that does not know the last question prints it back; one that prints nothing after
    // the path, or more, is not understood.
    const auto machineWith = [](const std::string& last) {
        return GitCommands::machineLocation({answer(0, "/a\n"), answer(0, "/a/.git\n"), answer(0, last)});
    };
    // An echoed option means a git too old to know the question, and its repository is taken to
    // use the files format.
    EXPECT_EQ(machineWith("/a/.git\n--show-ref-format\n"), std::make_pair(plain, GitRefFormat::files));
    EXPECT_EQ(machineWith("/a/.git\nfiles\n"), std::make_pair(plain, GitRefFormat::files));
    EXPECT_EQ(machineWith("/a/.git\n"), std::nullopt);
    // Without its final line feed the format may have been cut off, so "files" is not accepted.
    EXPECT_EQ(machineWith("/a/.git\nfiles"), std::nullopt);
    EXPECT_EQ(machineWith("relative\nfiles\n"), std::nullopt);
}

// The questions go one a run, up to the first that fails.
TEST(GitCommands, ResolveQuestionsAreAskedInTurnUpToAFailure) {
    std::vector<std::vector<std::string>> asked;
    const auto answers = GitCommands::askInTurn(GitCommands::resolveQuestions(), [&](const std::vector<std::string>& question) {
        asked.push_back(question);
        // The second run fails, so recording stops at two questions.
        return asked.size() == 2 ? answer(128, "") : answer(0, "/a\n");
    });
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{"rev-parse", "--path-format=absolute", "--show-toplevel"},
                                                            {"rev-parse", "--path-format=absolute", "--absolute-git-dir"}}));
    // The failed answer is kept as the last one, so the caller can still classify it.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers.back().exitStatus, 128);
}

TEST(GitCommands, RepositoryNamesOfMainAndLinkedWorktrees) {
    // The name comes from the common git directory, so a linked worktree in "/wt/feature/" is
    // still "web". The folder above ".git" gives the name, or the directory's own name less ".git"
    // when it is bare. With "/.git/" there is no folder name above, so the worktree's own name is
    // used, and "/" if that is the root too.
    EXPECT_EQ((GitWorktreeLocation{"/src/web/", "/src/web/.git/", "/src/web/.git/"}).repositoryName(), "web");
    EXPECT_EQ((GitWorktreeLocation{"/wt/feature/", "/src/web/.git/worktrees/feature/", "/src/web/.git/"}).repositoryName(),
              "web");
    EXPECT_EQ((GitWorktreeLocation{"/wt/feature/", "/src/web.git/worktrees/feature/", "/src/web.git/"}).repositoryName(),
              "web");
    EXPECT_EQ((GitWorktreeLocation{"/wt/feature/", "/.git/worktrees/feature/", "/.git/"}).repositoryName(), "feature");
    EXPECT_EQ((GitWorktreeLocation{"/", "/.git/", "/.git/"}).repositoryName(), "/");
}

TEST(GitCommands, HeadAnswersAndBranchNames) {
    // Forty lowercase hex digits, the length of a SHA-1 id; the table also accepts 64, the length
    // of a SHA-256 id, and refuses a shortened or uppercase one.
    const std::string commit = "0123456789abcdef0123456789abcdef01234567";
    struct Case {
        std::string output;
        std::optional<GitHeadAnswer> expected;
    };
    // Exactly two lines are needed, the id and the full reference name. "refs/heads/" is removed
    // from a branch, but other references lose only "refs/", so "refs/remotes/origin/x" becomes
    // "remotes/origin/x". A bare HEAD is detached and is named by the first seven digits of the
    // id.
    const std::vector<Case> cases{
        {commit + "\nrefs/heads/main\n", GitHeadAnswer{GitHead::branch("main"), commit}},
        {commit + "\nrefs/heads/feature/x\n", GitHeadAnswer{GitHead::branch("feature/x"), commit}},
        {commit + "\nrefs/remotes/origin/x\n", GitHeadAnswer{GitHead::branch("remotes/origin/x"), commit}},
        {commit + "\nHEAD\n", GitHeadAnswer{GitHead::detached("0123456"), commit}},
        {commit + "\n", std::nullopt},
        {commit + "\nHEAD\nextra\n", std::nullopt},
        {"", std::nullopt},
        // A machine's answer is outside input: only an object id and a reference name git
        // could have printed are taken.
        {std::string(64, 'f') + "\nrefs/heads/main\n", GitHeadAnswer{GitHead::branch("main"), std::string(64, 'f')}},
        {"0123456\nrefs/heads/main\n", std::nullopt},
        {"0123456789ABCDEF0123456789ABCDEF01234567\nrefs/heads/main\n", std::nullopt},
        {"'; rm -rf ~; '456789abcdef0123456789abcdef01234567\nHEAD\n", std::nullopt},
        {commit + "\nmain\n", std::nullopt},
        {commit + "\nrefs/\n", std::nullopt},
        {commit + "\nrefs/heads/a\x1b[31mred\n", std::nullopt},
        {commit + "\nrefs/heads/a b\n", std::nullopt},
        {commit + "\r\nrefs/heads/main\r\n", std::nullopt},
    };
    for (const auto& item : cases) EXPECT_EQ(GitCommands::head(answer(0, item.output)), item.expected) << item.output;
    // Unlike the head answer, this only trims and shortens: a name without "refs/" passes through
    // unchanged.
    EXPECT_EQ(GitCommands::branchName("  refs/heads/main \n"), "main");
    EXPECT_EQ(GitCommands::branchName("refs/tags/v1"), "tags/v1");
    EXPECT_EQ(GitCommands::branchName("plain"), "plain");

    // A repository without commits makes HEAD an unknown revision, and git exits with 128 as it
    // does when there is no repository. The error text is what tells the two apart.
    EXPECT_TRUE(GitCommands::saysUnborn(answer(128, "HEAD\n", "fatal: ambiguous argument 'HEAD': unknown revision")));
    EXPECT_TRUE(GitCommands::saysUnborn(answer(128, "", "fatal: unknown revision or path")));
    EXPECT_FALSE(GitCommands::saysUnborn(answer(128, "", "fatal: not a git repository")));
}

TEST(GitCommands, FailuresAreClassifiedByGitsWords) {
    struct Case {
        std::int32_t status;
        std::string errorText;
        GitObservation expected;
    };
    const std::string long601(601, 'x');
    // The reason after the path matters as much as the start of the line: "cannot change to" means
    // no repository for a missing folder, refused for a denied one and unavailable for an
    // input/output error. A warning ahead of the fatal line does not hide it. Blank error text is
    // replaced by the exit status, so an observation is never left without words.
    const std::vector<Case> cases{
        {128, "fatal: not a git repository (or any of the parent directories): .git", GitObservation::noRepository()},
        {128, "warning: x\nfatal: not a git repository: '/a'", GitObservation::noRepository()},
        {128, "fatal: cannot change to '/gone': No such file or directory", GitObservation::noRepository()},
        {128, "fatal: cannot change to '/x': Permission denied",
         GitObservation::refused("fatal: cannot change to '/x': Permission denied")},
        {128, "fatal: cannot change to '/x': Input/output error",
         GitObservation::unavailable("fatal: cannot change to '/x': Input/output error")},
        {128, "  fatal: detected dubious ownership (Permission denied)\n",
         GitObservation::refused("fatal: detected dubious ownership (Permission denied)")},
        {128, "error: Operation not permitted", GitObservation::refused("error: Operation not permitted")},
        {1, " \n", GitObservation::unavailable("git exited 1")},
        {128, "", GitObservation::unavailable("git exited 128")},
        {2, long601, GitObservation::unavailable(std::string(600, 'x') + "…")},
        {2, std::string(600, 'y'), GitObservation::unavailable(std::string(600, 'y'))},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(GitCommands::failure(answer(item.status, "", item.errorText)), item.expected) << item.errorText;
    }
    // Characters, not bytes, are counted.
    std::string accented;
    // Each "é" is two bytes, so 601 of them are 1202 bytes. The cap keeps 600 characters, which is
    // 1200 bytes, and cannot split one in half.
    for (int count = 0; count < 601; ++count) accented += "é";
    const auto capped = GitCommands::failure(answer(2, "", accented));
    EXPECT_EQ(capped.text, accented.substr(0, 1200) + "…");
}

TEST(GitCommands, ThrownFailuresSayWhetherGitCouldNotStartOrDidNotAnswer) {
    // The operation "spawn" marks a git that never started. The sentence quotes the error's own
    // description, which is the custom text when one is given.
    EXPECT_EQ(GitCommands::failure(SystemError("spawn", fs::path("/usr/bin/git"), ENOENT), std::chrono::seconds(5)),
              GitObservation::unavailable("Git could not be started: spawn /usr/bin/git: No such file or directory."));
    EXPECT_EQ(GitCommands::failure(SystemError("spawn", std::nullopt, EACCES, "no way"), std::chrono::seconds(5)),
              GitObservation::unavailable("Git could not be started: no way."));
    // A failure that is not a spawn failure is reported as git not answering, even the
    // runtime_error below that says nothing about time. The limit is cut to whole seconds, so 500
    // milliseconds reads as 0.
    EXPECT_EQ(GitCommands::failure(SystemError("run", std::nullopt, 0, "timed out"), std::chrono::seconds(10)),
              GitObservation::unavailable("Git did not answer within 10 seconds."));
    EXPECT_EQ(GitCommands::failure(RemoteError::timedOut(std::chrono::seconds(5)), std::chrono::milliseconds(5900)),
              GitObservation::unavailable("Git did not answer within 5 seconds."));
    EXPECT_EQ(GitCommands::failure(std::runtime_error("x"), std::chrono::milliseconds(500)),
              GitObservation::unavailable("Git did not answer within 0 seconds."));
}

// The "-c" settings and, as environment entries, the keys and values they carry in order.
std::vector<std::string> filterOffArguments(const std::vector<std::string>& drivers) {
    // For the driver "evil" this yields eight strings, "-c" before each of four settings,
    // beginning with "filter.evil.clean=".
    std::vector<std::string> settings;
    for (const auto& driver : drivers) {
        for (const char* setting : {".clean=", ".smudge=", ".process=", ".required=false"}) {
            settings.push_back("-c");
            settings.push_back("filter." + driver + setting);
        }
    }
    return settings;
}

// Blank commands leave git nothing to run. "required" has to be false as well, because git treats
// a required filter without a command as an error.
constexpr std::pair<const char*, const char*> filterOffSettings[] = {
    {".clean", ""}, {".smudge", ""}, {".process", ""}, {".required", "false"}};

Command::Environment filterOffEntries(const std::vector<std::string>& drivers) {
    Command::Environment entries;
    // Git reads numbered pairs from 0 up to the count. Two drivers give the pairs 0 to 7 and a
    // count of 8; a count that is too low would make git ignore the last settings.
    std::size_t index = 0;
    for (const auto& driver : drivers) {
        for (const auto& [setting, value] : filterOffSettings) {
            entries["GIT_CONFIG_KEY_" + std::to_string(index)] = "filter." + driver + setting;
            entries["GIT_CONFIG_VALUE_" + std::to_string(index)] = value;
            ++index;
        }
    }
    entries["GIT_CONFIG_COUNT"] = std::to_string(index);
    return entries;
}

TEST(GitCommands, FilterDriversOfTheRepositorysOwnConfigurationAreSwitchedOffAndTheUsersKept) {
    using namespace std::string_literals;
    // Each entry is a scope, a NUL, then the key, a line feed, the value and a NUL. The "s" suffix
    // keeps the embedded NULs, where a conversion from a plain literal would stop at the first.
    const std::string config = "local\0filter.evil.clean\nrm -rf /\0"s
                               "local\0filter.evil.required\ntrue\0"s
                               "global\0filter.lfs.process\ngit-lfs filter-process\0"s
                               "worktree\0filter.a.b.smudge\nx\0"s
                               "command\0filter.cmd.clean\nx\0"s
                               "local\0filter.\nx\0"s
                               "local\0not-a-filter.clean\nx\0"s
                               "local"s;
    const GitFilterOverrides older = GitCommands::filterOverrides({answer(0, config)}, false);
    // Only local and worktree entries count, so the drivers of the global and command scopes are
    // left alone. "evil" has two entries but is listed once, and the names come out sorted. A
    // driver name may contain dots: "filter.a.b.smudge" belongs to "a.b". The malformed entries
    // and the cut-off last one add nothing.
    EXPECT_EQ(older.arguments, filterOffArguments({"a.b", "evil"}));
    EXPECT_TRUE(older.environment.empty());
    EXPECT_FALSE(older.refusal);
    // The flag says whether git can read configuration from the environment. The same drivers then
    // travel as entries, and the argument list stays empty.
    const GitFilterOverrides newer = GitCommands::filterOverrides({answer(0, config)}, true);
    EXPECT_TRUE(newer.arguments.empty());
    EXPECT_EQ(newer.environment, filterOffEntries({"a.b", "evil"}));
    EXPECT_FALSE(newer.refusal);

    // No drivers: nothing to set. The submodules' answer adds its drivers; its failure costs only its own.
    EXPECT_EQ(GitCommands::filterOverrides({answer(1, "")}, true), GitFilterOverrides{});
    EXPECT_EQ(GitCommands::filterOverrides({answer(1, ""), answer(0, "local\0filter.sub.clean\nx\0"s)}, false).arguments,
              filterOffArguments({"sub"}));
    EXPECT_EQ(GitCommands::filterOverrides({answer(1, ""), answer(128, "local\0filter.sub.clean\nx\0"s)}, true),
              GitFilterOverrides{});

    // The fixed seed makes a failing round repeatable.
    std::mt19937 random(17);
    for (int round = 0; round < 500; ++round) {
        std::string bytes(random() % 64, '\0');
        // The literal has 15 characters, counting its leading NUL, so the index reaches each of
        // them but not the terminator. They are the separators and letters of a real entry, which
        // lets random text come near the valid form.
        for (char& byte : bytes) byte = "\0\nlocalfilter.x"[random() % 15];
        // Whatever the bytes are, the result may only contain "-c" and filter settings, so no
        // input can slip another option onto the command line.
        for (const auto& setting : GitCommands::filterOverrides({answer(0, bytes)}, false).arguments) {
            EXPECT_TRUE(setting == "-c" || setting.starts_with("filter.")) << setting;
        }
    }
}

TEST(GitCommands, ADriverGitCannotBeToldToSwitchOffOrDriversItCannotListRefuseTheStatus) {
    using namespace std::string_literals;
    // git cuts a "-c" argument at its first "=": only the environment carries such a name whole.
    const std::string config = fuzzFinding("fuzz_remote", "filter-driver-named-with-an-equals-sign-stays-on").substr(2);
    // Through the environment the name is a value of its own and needs no splitting, so both
    // drivers are switched off.
    EXPECT_EQ(GitCommands::filterOverrides({answer(0, config)}, true).environment, filterOffEntries({"a=b", "ok"}));
    const GitFilterOverrides older = GitCommands::filterOverrides({answer(0, config)}, false);
    // As an argument, "filter.a=b.clean=" would set the key "filter.a" to "b.clean=" and leave the
    // driver on. The whole status is refused, and not even the settings for "ok" are handed back.
    EXPECT_EQ(older.refusal, "this git (older than 2.31) cannot switch off the repository's filter driver \"a=b\", "
                             "a program of the repository's own");
    EXPECT_TRUE(older.arguments.empty());
    // A git that could not answer the question (one older than --show-scope, a broken configuration).
    const GitFilterOverrides unlisted = GitCommands::filterOverrides(
        {answer(129, "", "error: unknown option `show-scope'\nusage: git config [<options>]\n"), answer(0, "")}, true);
    // Only the first line of git's error goes into the message, without the usage text. The
    // submodules' successful answer does not make up for the failed one.
    EXPECT_EQ(unlisted.refusal, "git could not list the repository's filter drivers (error: unknown option `show-scope'), "
                                "and one of them could run a program of the repository's own");
    // Status 1 means no match only when the output is empty; with output the answer contradicts
    // itself and counts as a failure. The first 50 characters are exactly the expected text.
    EXPECT_EQ(GitCommands::filterOverrides({answer(1, "local\0filter.x.clean\ny\0"s)}, true).refusal->substr(0, 50),
              "git could not list the repository's filter drivers");
}

TEST(GitCommands, OnlyAGitOf231OrLaterReadsConfigurationFromTheEnvironment) {
    // Major and minor are compared as numbers: 2.100 is later than 2.31, though as text it would
    // sort before it. A missing part, a number too large to hold or a different opening word
    // answers false, which leads to the "-c" route.
    const std::vector<std::pair<std::string, bool>> cases{
        {"git version 2.39.5\n", true},
        {"git version 2.31.0\n", true},
        {"git version 2.37.1 (Apple Git-137.1)\n", true},
        {"git version 3.0.0\n", true},
        {"git version 2.100.1\n", true},
        {"git version 2.30.9\n", false},
        {"git version 1.8.3.1\n", false},
        {"git version 2\n", false},
        {"git version .31\n", false},
        {"git version 99999999999999999999.1\n", false},
        {"version 2.39.5\n", false},
        {"", false},
    };
    for (const auto& [printed, reads] : cases) {
        EXPECT_EQ(GitCommands::readsConfigEnvironment(answer(0, printed)), reads) << printed;
    }
    // The text alone is not enough: a run that failed is not believed.
    EXPECT_FALSE(GitCommands::readsConfigEnvironment(answer(1, "git version 2.39.5\n")));
}

TEST(GitLocator, TakesTheFirstRunnableGitAlongTheLoginShellsPath) {
    TempDir folder;
    const auto first = folder.write("a/git", "#!/bin/sh\n");
    const auto second = folder.write("b/git", "#!/bin/sh\n");
    folder.makeFolder("c");
    // Only the second file is made executable. The search passes "c", which has no git, and "a",
    // whose git cannot be run, and settles on "b".
    fs::permissions(second, fs::perms::owner_all);
    SystemFileSystem fileSystem;
    FakeCommandRunner runner;
    const std::string path = (folder / "c").string() + ":" + (folder / "a").string() + ":" + (folder / "b").string();
    EXPECT_EQ(GitLocator::locate({{"PATH", path}}, fileSystem, runner), second);
    // The check for a runnable file can be replaced; with this one the git in "a" is accepted,
    // which shows that the order of PATH decides.
    EXPECT_EQ(GitLocator::locate({{"PATH", path}}, fileSystem, runner, [&](const fs::path& p) { return p == first; }),
              first);
    // An empty PATH and a missing one both give none, with no fallback to a fixed location.
    EXPECT_EQ(GitLocator::locate({{"PATH", ""}}, fileSystem, runner), std::nullopt);
    EXPECT_EQ(GitLocator::locate({}, fileSystem, runner), std::nullopt);
}

}  // namespace
}  // namespace kestrow::testing
