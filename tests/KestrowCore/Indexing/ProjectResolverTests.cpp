/*
 * Checks how a folder is matched to its project: the git working tree around it, or the folder
 * itself when git gives no usable answer. The first fixture runs real git on repositories in a
 * temporary folder and counts the runs; the second scripts git's replies to reach answers that are
 * hard to provoke. The counts carry much of the proof: a folder in a repository costs three runs,
 * one outside costs one, and an answer that was kept costs none. Log lines are compared as well,
 * since a problem is to be told once and not at every question.
 */
#include "KestrowCore/Indexing/ProjectResolver.h"

#include "KestrowBase/Task.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/FileSystemReading.h"
#include "KestrowModel/PathKey.h"
#include "tests/support/TestRunners.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/support/HermeticGit.h"
#include "tests/support/ThreadCount.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::Return;

using testing::CountingRunner;

// For a main working tree the last two arguments are the same folder. For a linked one they
// differ: its own directory lies in the common one, under worktrees.
ProjectRef repositoryProject(const fs::path& root, const fs::path& gitDirectory, const fs::path& common) {
    ProjectRef project;
    project.path = asFolderPath(root);
    project.repositoryRoot = asFolderPath(root);
    project.gitDirectory = asFolderPath(gitDirectory);
    project.commonGitDirectory = asFolderPath(common);
    return project;
}

// The project of a folder that belongs to no usable repository. The git fields stay unset and the
// path is taken as given, so the caller has to pass it in the form the resolver returns.
ProjectRef ownProject(const fs::path& folder, bool missing = false) {
    ProjectRef project;
    project.path = folder;
    project.isMissing = missing;
    return project;
}

class ProjectResolverWithGit : public ::testing::Test {
protected:
    void SetUp() override {
        git(home.path(), "init -q -b main repo");
        // The commit gives the worktree on the next line something to check out. The identity is
        // passed on the command line so that it does not depend on any git configuration.
        git(repo, "-c user.email=t@example.com -c user.name=T commit -q --allow-empty -m first");
        // The path is relative to the repository, so the linked tree lies beside it, at "linked"
        // in the temporary folder.
        git(repo, "worktree add -q ../linked");
        fs::create_directories(repo / "src" / "deep");
        fs::create_directories(home / "plain");
    }

    TempDir home{"resolver"};
    fs::path repo = home / "repo";
    std::shared_ptr<CountingRunner> runner = std::make_shared<CountingRunner>();
    // Shares the counting runner declared above it, which therefore has to be built first.
    ProjectResolver resolver{runner, std::make_shared<SystemFileSystem>(), hermeticGit(gitExecutable())};
};

TEST_F(ProjectResolverWithGit, FoldersResolveToTheirWorkingTreeOrToThemselves) {
    const auto mainProject = repositoryProject(repo, repo / ".git", repo / ".git");
    struct Case {
        fs::path folder;
        ProjectRef expected;
    };
    // A subfolder gives the same project as the root. The linked tree is its own root but shares
    // the main repository's common directory, and the plain folder is its own project.
    const std::vector<Case> cases{
        {repo, mainProject},
        {repo / "src" / "deep", mainProject},
        {home / "linked", repositoryProject(home / "linked", repo / ".git" / "worktrees" / "linked", repo / ".git")},
        {home / "plain", ownProject(home / "plain")},
    };
    LogCapture log;
    for (const auto& item : cases) EXPECT_EQ(resolver.project(item.folder), item.expected) << item.folder;
    EXPECT_TRUE(resolver.project(home / "linked").isLinkedWorktree());
    // A folder outside any repository says nothing in the log, and every answer was kept.
    EXPECT_TRUE(log.lines().empty());
    // Three of the four folders are in a repository: 3 * 3 runs. The plain folder stops after the
    // first question fails: 1 more, so 10.
    EXPECT_EQ(runner->runs, 3 * 3 + 1) << "three questions for a folder in a repository, one for another";
    // The second round over the same folders has to be answered from memory, so the count stays at
    // 10.
    for (const auto& item : cases) resolver.project(item.folder);
    EXPECT_EQ(runner->runs, 3 * 3 + 1);
}

TEST_F(ProjectResolverWithGit, OneFolderWithOrWithoutTrailingSlashesIsResolvedOnceEvenWhenAskedTogether) {
    ProjectRef first;
    ProjectRef second;
    // One thread asks with a trailing slash and the other with two slashes in a row and one at the
    // end. Whichever comes second has to wait for, or reuse, the first one's answer; two separate
    // resolutions would make 6 runs.
    std::thread other([&] { first = resolver.project(repo / "src" / ""); });
    second = resolver.project(fs::path(repo.string() + "/src//"));
    other.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first.path, asFolderPath(repo));
    resolver.project(repo / "src");
    // Covers all three questions, the third being the spelling without a slash: one resolution of
    // three runs.
    EXPECT_EQ(runner->runs, 3);
}

// git prints a repository's folder as bytes: a name that is not UTF-8 or holds a line feed (at
// its end too) is the project's own folder, as it stands on the disk.
TEST_F(ProjectResolverWithGit, RepositoryFoldersNamedWithAnyBytesAreTheirProjects) {
    // The last name ends in a line feed and git ends its output with one too, so only one may be
    // cut off. Stripping all trailing line feeds would give the folder "r".
    for (const std::string name : {"r\xffp", "r\np", "r\n"}) {
        const fs::path root = home / name;
        fs::create_directories(root / "sub");
        git(root, "init -q");
        SCOPED_TRACE(name);
        const ProjectRef project = resolver.project(root / "sub");
        EXPECT_EQ(project, repositoryProject(root, root / ".git", root / ".git"));
        // Checks against the disk that the path still has the exact bytes of the name, apart from
        // how two paths compare.
        EXPECT_TRUE(fs::is_directory(project.path));
    }
}

// Real git runs, each held until another has begun beside it (for a few seconds at most), noting
// the most that ran at once.
class OverlappingRunner final : public CommandRunning {
public:
    // The lock is held only for the counting and the wait, not while git runs. Otherwise the
    // runner itself would force the commands into a row.
    CommandResult run(const Command& command) override {
        {
            std::unique_lock lock(mutex_);
            // Keeps the highest number seen, which does not fall again. The first command waits;
            // the second raises this to 2 and wakes it, and later commands no longer wait.
            most = std::max(most, ++running_);
            changed_.notify_all();
            // The limit matters when commands come strictly one by one: each then goes on after
            // five seconds, and the test fails on its count instead of hanging.
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return most >= 2; });
        }
        CommandResult result = real_.run(command);
        std::lock_guard lock(mutex_);
        --running_;
        ++runs;
        return result;
    }

    int most = 0;
    int runs = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int running_ = 0;
    SystemCommandRunner real_{std::chrono::milliseconds(500)};
};

// The workers' threads go once no folder waits: a resolver kept for the whole run keeps none.
TEST_F(ProjectResolverWithGit, FoldersAskedTogetherRunGitForSeveralAtOnceAndAnswerInTheirOrderThenLetTheirThreadsGo) {
    const auto overlapping = std::make_shared<OverlappingRunner>();
    ProjectResolver together(overlapping, std::make_shared<SystemFileSystem>(), hermeticGit(gitExecutable()));
    std::vector<fs::path> folders{repo / "src", home / "linked"};
    std::vector<ProjectRef> expected{repositoryProject(repo, repo / ".git", repo / ".git"),
                                     repositoryProject(home / "linked", repo / ".git" / "worktrees" / "linked", repo / ".git")};
    // Ten folders outside any repository, at one run each, give the workers enough separate
    // folders to overlap on.
    for (int number = 0; number < 10; ++number) {
        folders.push_back(home / ("plain-" + std::to_string(number)));
        fs::create_directories(folders.back());
        expected.push_back(ownProject(folders.back()));
    }
    // Asked twice: answered by the run already under way.
    folders.push_back(repo / "src" / "");
    // The last folder is the first one again with a trailing slash, so thirteen questions concern
    // twelve folders. Its answer still has to stand in thirteenth place.
    expected.push_back(expected.front());

    EXPECT_EQ(together.projects(folders), expected);
    // Two folders in a repository at three runs and ten plain ones at one: 16. The repeated folder
    // adds nothing.
    EXPECT_EQ(overlapping->runs, 2 * 3 + 10);
    EXPECT_GE(overlapping->most, 2);
    EXPECT_LE(overlapping->most, static_cast<int>(ProjectResolver::mostGitRunsAtOnce));
    // Every answer was kept.
    EXPECT_EQ(together.projects(folders), expected);
    EXPECT_EQ(overlapping->runs, 2 * 3 + 10);
    // The threads may end a moment after the answers are returned, so their number is polled and
    // not read once.
    EXPECT_TRUE(eventually([] { return threadsNamed("projects") == 0; })) << threadsNamed("projects") << " kept";
}

// A repository whose HEAD is a FIFO: git blocks opening it until its time-out.
TEST_F(ProjectResolverWithGit, AFolderWhoseGitHangsWaitsOutItsTimeOutOnceAndHoldsUpNoOtherFolder) {
    const fs::path hung = home / "hung";
    fs::create_directories(hung);
    git(hung, "init -q");
    // The real HEAD has to go first, as mkfifo fails on a name that exists. Opening a FIFO for
    // reading blocks until there is a writer, and none ever comes.
    fs::remove(hung / ".git" / "HEAD");
    ASSERT_EQ(::mkfifo((hung / ".git" / "HEAD").c_str(), 0600), 0);
    const Duration timeout = std::chrono::seconds(3);
    // The time-out is given here so that the test can measure against it. The clock is the
    // system's, because a real git process is waiting.
    ProjectResolver patient(runner, std::make_shared<SystemFileSystem>(), hermeticGit(gitExecutable()),
                            std::make_shared<SystemContinuousClock>(), timeout);
    LogCapture log;

    // Written by the asking thread and read by this one while that thread is still running, hence
    // atomic.
    std::atomic<bool> hungAnswered = false;
    const auto started = std::chrono::steady_clock::now();
    std::thread first([&] {
        EXPECT_EQ(patient.project(hung), ownProject(hung));
        hungAnswered = true;
    });
    // Waits until a run has been counted, so that the questions below are asked while the hung
    // folder is already being resolved.
    ASSERT_TRUE(eventually([&] { return runner->runs >= 1; }));
    // Another folder, and a page of several, resolve while the hung git waits.
    EXPECT_EQ(patient.project(repo / "src"), repositoryProject(repo, repo / ".git", repo / ".git"));
    EXPECT_EQ(patient.projects({home / "plain", home / "linked"}).front(), ownProject(home / "plain"));
    // Still unanswered, so the other folders were resolved inside the three seconds the hung one
    // takes. A lock held across git runs would have made them wait for it.
    EXPECT_FALSE(hungAnswered);
    first.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, timeout);

    // The next pages take the answer without asking git again.
    const int runs = runner->runs;
    const auto again = std::chrono::steady_clock::now();
    // The second spelling of the hung folder has to find the same kept answer as the first, and
    // the plain folder was answered earlier, so the page needs no run.
    EXPECT_EQ(patient.projects({hung, hung / "", home / "plain"}), (std::vector{ownProject(hung), ownProject(hung),
                                                                               ownProject(home / "plain")}));
    EXPECT_EQ(patient.project(hung), ownProject(hung));
    EXPECT_LT(std::chrono::steady_clock::now() - again, timeout);
    EXPECT_EQ(runner->runs, runs);
    // One line, although the hung folder was asked about four times: once by the thread, twice in
    // the page and once alone.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"rev-parse did not answer; treating the folder as its own project for now"});
}

TEST_F(ProjectResolverWithGit, ADeletedFolderIsMissingUntilItComesBack) {
    const fs::path folder = home / "gone";
    LogCapture log;
    EXPECT_EQ(resolver.project(folder), ownProject(folder, true));
    // A missing folder is noticed before git is asked, so it costs no run.
    EXPECT_EQ(runner->runs, 0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"project folder is gone; its sessions are kept and labelled"});

    fs::create_directories(folder);
    git(folder, "init -q");
    // The same resolver finds the repository without a call to invalidate(), so the answer
    // "missing" must not be kept as other answers are.
    EXPECT_EQ(resolver.project(folder), repositoryProject(folder, folder / ".git", folder / ".git"));
}

TEST_F(ProjectResolverWithGit, InvalidatingAFolderRunsGitAgain) {
    resolver.project(repo);
    // The folder is named with a trailing slash here and without one when it was resolved. Both
    // have to mean the same kept answer, or the count below would be 3 instead of 6.
    resolver.invalidate(repo / "");
    resolver.project(repo);
    EXPECT_EQ(runner->runs, 2 * 3);
}

TEST_F(ProjectResolverWithGit, ARepositoryOfAnotherOwnerIsRefusedByGitAndStaysItsOwnProject) {
    const fs::path foreign = home / "foreign";
    fs::create_directories(foreign);
    git(foreign, "init -q");
    // Giving a folder to another account takes root's rights, so the assertion ends the test here
    // when they are lacking.
    ASSERT_EQ(std::system(("chown -R nobody '" + foreign.string() + "'").c_str()), 0);
    LogCapture log;
    EXPECT_EQ(resolver.project(foreign), ownProject(foreign));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"git refused a project folder; treating it as its own project"});
    resolver.project(foreign);
    // The refusal already answers the first question, so the other two are not put, and it is kept
    // for the second call.
    EXPECT_EQ(runner->runs, 1);
}

class ProjectResolverWithScriptedGit : public ::testing::Test {
protected:
    TempDir home{"resolver"};
    // Being strict, the mock fails a test on any run that was not announced, so a test without an
    // expectation proves that nothing was run.
    std::shared_ptr<::testing::StrictMock<FakeCommandRunner>> runner =
        std::make_shared<::testing::StrictMock<FakeCommandRunner>>();
};

TEST_F(ProjectResolverWithScriptedGit, GitIsRunWithoutRepositorySelectingVariablesOrOwnershipOverrides) {
    // The login environment is loaded with values that would point git at another repository,
    // change its language or let it prompt. The checks below show which are dropped, which are
    // replaced and which survive.
    const Command::Environment login{{"GIT_DIR", "/elsewhere/.git"}, {"GIT_WORK_TREE", "/elsewhere"},
                                     {"GIT_INDEX_FILE", "/elsewhere/index"}, {"LC_ALL", "de_DE.UTF-8"},
                                     {"GIT_TERMINAL_PROMPT", "1"}, {"PATH", "/login/bin"}};
    ProjectResolver resolver(runner, std::make_shared<SystemFileSystem>(),
                             GitCommands("/usr/bin/git", login, {{"GIT_COMMON_DIR", "/x"}, {"PATH", "/app/bin"}}));
    Command seen;
    // Exactly one run is allowed: exit code 128 with this message means there is no repository,
    // and the remaining questions would be pointless. The command is copied so that it can be
    // examined after the call.
    EXPECT_CALL(*runner, run(_)).WillOnce([&](const Command& command) {
        seen = command;
        return FakeCommandRunner::result(128, "", "fatal: not a git repository (or any of the parent directories)");
    });
    // Asked with a trailing slash, while the argument after "-C" below is expected without one.
    resolver.project(home.path() / "");

    EXPECT_EQ(seen.executable, fs::path("/usr/bin/git"));
    EXPECT_EQ(seen.arguments, (std::vector<std::string>{"-C", home.path().string(), "--no-optional-locks", "-c",
                                                        "core.fsmonitor=false", "rev-parse",
                                                        "--path-format=absolute", "--show-toplevel"}));
    EXPECT_FALSE(seen.workingDirectory);
    EXPECT_FALSE(seen.inheritsEnvironment);
    EXPECT_EQ(seen.timeout, std::chrono::seconds(5));
    EXPECT_EQ(seen.outputLimit, 16 * 1024 * 1024);
    for (const auto& name : GitCommands::repositorySelecting()) EXPECT_FALSE(seen.environment.contains(name)) << name;
    EXPECT_EQ(seen.environment.at("LC_ALL"), "C");
    EXPECT_EQ(seen.environment.at("GIT_TERMINAL_PROMPT"), "0");
    EXPECT_EQ(seen.environment.at("GIT_OPTIONAL_LOCKS"), "0");
    // Both environments name a PATH, and the login one wins.
    EXPECT_EQ(seen.environment.at("PATH"), "/login/bin");
}

TEST_F(ProjectResolverWithScriptedGit, AGitThatDoesNotAnswerIsAskedAgainOnlyAfterAWhileAndToldOnce) {
    const auto clock = std::make_shared<ManualContinuousClock>();
    ProjectResolver resolver(runner, std::make_shared<SystemFileSystem>(), GitCommands("/usr/bin/git", {}, {}), clock);
    int runs = 0;
    // The return type has to be written out: the body only throws, so it would otherwise be
    // deduced as void and not fit the mock.
    EXPECT_CALL(*runner, run(_)).WillRepeatedly([&](const Command&) -> CommandResult {
        ++runs;
        throw SystemError("run", std::nullopt, 0, "timed out");
    });
    LogCapture log;
    EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
    // One second short of the hold the old answer still stands. The further second below reaches
    // the hold exactly, and that is already enough for git to be asked again.
    clock->advance(ProjectResolver::unansweredHold - std::chrono::seconds(1));
    EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
    EXPECT_EQ(runs, 1);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
    EXPECT_EQ(runs, 2);
    // Git failed twice, but the second failure for the same folder adds no line.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"rev-parse did not answer; treating the folder as its own project for now"});
}

TEST_F(ProjectResolverWithScriptedGit, AnswersOfAnotherShapeGiveTheOwnProjectAndAreKept) {
    // A relative path, an empty line, and a path without the line feed that git puts at the end.
    // Each comes with exit code 0, so only the shape of the text can give it away.
    for (const std::string output : {"relative/.git\n", "\n", "/a/.git"}) {
        ProjectResolver resolver(runner, std::make_shared<SystemFileSystem>(), GitCommands("/usr/bin/git", {}, {}));
        // Three runs for two calls to project(): the first call puts all three questions and the
        // second uses the kept answer.
        EXPECT_CALL(*runner, run(_)).Times(3).WillRepeatedly(Return(FakeCommandRunner::result(0, output)));
        LogCapture log;
        EXPECT_EQ(resolver.project(home.path()), ownProject(home.path())) << output;
        EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
        EXPECT_EQ(log.messages(),
                  std::vector<std::string>{"rev-parse answered in a shape this version does not understand"});
        ::testing::Mock::VerifyAndClearExpectations(runner.get());
    }
}

TEST_F(ProjectResolverWithScriptedGit, WithoutGitEveryFolderIsItsOwnProjectAndNothingRuns) {
    ProjectResolver resolver(runner, std::make_shared<SystemFileSystem>(), GitCommands(std::nullopt, {}, {}));
    // No expectation is set on the strict mock, so either call would fail the test if it tried to
    // run a command.
    EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
    EXPECT_EQ(resolver.project(home.path()), ownProject(home.path()));
}

}  // namespace
}  // namespace kestrow::testing
