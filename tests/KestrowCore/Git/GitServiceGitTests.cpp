/*
 * Runs the git service against real repositories in temporary folders and waits until its
 * observations reach an expected state. The fixture builds a service with shortened delays and
 * gives tests a helper that runs git with a fixed environment, apart from the machine's own
 * configuration. A test sets up a repository, observes a folder in it, changes files or branches
 * from outside and waits for the next matching observation. Because watching is asynchronous,
 * tests wait for a condition and don't count observations.
 */
#include "KestrowCore/Git/GitService.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileWatcher.h"
#include "KestrowModel/FileSystemReading.h"
#include "tests/KestrowCore/Git/GitServiceTestSupport.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;

// The real thing: git, inotify and the system clock, with short timing so that a change shows
// within a fraction of a second.
class RealGit : public ::testing::Test {
protected:
    RealGit() {
        // Only these four delays are shortened; the rest of the timing keeps its standard values.
        timing.headDebounce = std::chrono::milliseconds(10);
        timing.headDebounceCap = std::chrono::milliseconds(50);
        timing.changesMinimumGap = std::chrono::milliseconds(20);
        timing.changesGapCap = std::chrono::milliseconds(200);
        // The service is told that the temporary folder is the home folder, which lets a test turn
        // the home folder itself into a repository. Watcher and service share one clock.
        service = std::make_shared<GitService>(runner, std::make_shared<SystemFileWatcher>(std::chrono::milliseconds(30), clock),
                                               GitCommands(fs::path("/usr/bin/git"), {}, environment()), timing,
                                               home.path(), clock);
    }

    static Command::Environment environment() {
        // A HOME that doesn't exist and no system configuration keep the settings of whoever runs
        // the tests from changing git's answers.
        return {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}, {"GIT_CONFIG_NOSYSTEM", "1"}};
    }

    // Runs git in a folder for the test's own setting-up; fails the test when git does.
    std::string git(const fs::path& folder, std::vector<std::string> arguments) {
        Command command;
        command.executable = "/usr/bin/git";
        // With no configuration to read, a commit needs its name and address from here. Newer git
        // refuses to clone a submodule from a local path unless the file protocol is allowed, and
        // the default branch is set because tests expect "main".
        command.arguments = {"-C", folder.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
                             "-c", "protocol.file.allow=always", "-c", "init.defaultBranch=main"};
        // The "-c" settings are options of git itself and have to stand before the subcommand.
        command.arguments.insert(command.arguments.end(), arguments.begin(), arguments.end());
        command.environment = environment();
        command.timeout = std::chrono::seconds(30);
        command.outputLimit = 1 << 20;
        const CommandResult result = runner->run(command);
        // EXPECT rather than ASSERT, since a fatal assertion can't be used in a function that
        // returns a value; the test is marked failed and goes on.
        EXPECT_EQ(result.exitStatus, 0) << result.errorText();
        return result.outputText();
    }

    // Leaves a clean repository on main with one commit, holding tracked.txt and a rule that
    // ignores build/. Tests rely on that clean start for their exact counts.
    fs::path repository(const std::string& name) {
        const fs::path folder = work.makeFolder(name);
        git(folder, {"init", "-q"});
        work.write(name + "/tracked.txt", "one\n");
        work.write(name + "/.gitignore", "build/\n");
        git(folder, {"add", "."});
        git(folder, {"commit", "-qm", "first"});
        return folder;
    }

    static void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

    static bool countsAre(const GitObservation& observation, GitChangeCounts counts) {
        // The kind is checked first, as observations without a status can arrive while a test
        // waits. The comparison takes in the completeness flag too.
        return isStatus(observation) && observation.status->changes == ChangeState::counted(counts);
    }

    TempDir home{"kestrow-git-home"};
    TempDir work{"kestrow-git-work"};
    std::shared_ptr<const ContinuousClock> clock = std::make_shared<SystemContinuousClock>();
    std::shared_ptr<SystemCommandRunner> runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    GitServiceTiming timing = GitServiceTiming::standard();
    // Declared last, so the fixture lets go of it before the runner, the clock and the temporary
    // folders.
    std::shared_ptr<GitService> service;
};

TEST_F(RealGit, CountsStagedUnstagedUntrackedAndConflictedEntriesAndFollowsEditsWithoutANudge) {
    const fs::path repo = repository("web");
    git(repo, {"checkout", "-qb", "side"});
    // Both branches rewrite the file's only line, which is what makes the later merge conflict.
    write(repo / "tracked.txt", "side\n");
    git(repo, {"commit", "-qam", "side"});
    git(repo, {"checkout", "-q", "main"});
    write(repo / "tracked.txt", "main\n");
    git(repo, {"commit", "-qam", "main"});
    // Run directly, as the git helper would fail the test on the nonzero exit status that is
    // wanted here.
    Command merge;  // a merge that stops on its conflict
    merge.executable = "/usr/bin/git";
    merge.arguments = {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@e", "merge", "-q", "side"};
    merge.environment = environment();
    merge.timeout = std::chrono::seconds(30);
    EXPECT_NE(runner->run(merge).exitStatus, 0);
    // Staged only after the merge, because git refuses to start a merge while the index differs
    // from HEAD.
    write(repo / "staged.txt", "new\n");
    git(repo, {"add", "staged.txt"});
    write(repo / "untracked.txt", "x\n");
    work.write("web/build/ignored.o", "x");

    // Observing starts in an ignored subfolder, yet the status is that of the repository above it.
    // Expected are staged.txt as 1 staged, untracked.txt as 1 untracked and tracked.txt as 1
    // conflicted; the file in build/ counts nowhere.
    Observations observations(service->observe(repo / "build"));
    const auto first = waitForLast(observations, [](const GitObservation& o) { return countsAre(o, {1, 0, 1, 1, true}); });
    EXPECT_EQ(first.status->repositoryName, "web");
    EXPECT_EQ(first.status->head, GitHead::branch("main"));
    EXPECT_EQ(first.status->root, asFolderPath(repo));
    EXPECT_TRUE(first.status->watchesWorkingTree);

    // Nothing tells the service about this file, so the untracked count can go from 1 to 2 only
    // through its own watching.
    write(repo / "second-untracked.txt", "y\n");
    waitForLast(observations, [](const GitObservation& o) { return countsAre(o, {1, 0, 2, 1, true}); });
    git(repo, {"reset", "-q", "--hard"});
    // The hard reset ends the merge and already deletes staged.txt, which HEAD doesn't have;
    // fs::remove just returns false for a missing file.
    for (const char* name : {"untracked.txt", "second-untracked.txt", "staged.txt"}) fs::remove(repo / name);
    waitForLast(observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
}

// The git item of a repository whose folder's name is not UTF-8 or holds a line feed is that
// repository's, its folders kept byte for byte.
TEST_F(RealGit, ARepositoryNamedWithAnyBytesIsFollowedInItsOwnFolders) {
    // The byte 0xff never occurs in UTF-8, and a line feed would split the path if git's answer
    // were read line by line.
    for (const std::string name : {"r\xffp", "r\np"}) {
        SCOPED_TRACE(name);
        const fs::path repo = repository(name);
        // git doesn't report empty folders, so the new subfolder leaves the repository clean.
        Observations observations(service->observe(work.makeFolder(name + "/sub")));
        const auto status = waitForLast(observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
        EXPECT_EQ(status.status->repositoryName, name);
        // The empty last part adds a trailing separator. Paths with and without one compare
        // unequal, so this also fixes the form in which the folder is reported.
        EXPECT_EQ(status.status->gitDirectory, repo / ".git" / "");
        EXPECT_EQ(status.status->head, GitHead::branch("main"));
    }
}

TEST_F(RealGit, FollowsBranchSwitchesDetachedHeadsAndBranchesWithoutCommits) {
    const fs::path repo = repository("app");
    Observations observations(service->observe(repo));
    waitForLast(observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    // The output ends in a line feed, which doesn't matter as only the first seven characters are
    // used.
    const std::string commit = git(repo, {"rev-parse", "HEAD"});
    git(repo, {"checkout", "-q", "--detach"});
    const auto detached = waitForLast(observations, [](const GitObservation& o) {
        return isStatus(o) && o.status->head.kind == GitHead::Kind::detached && o.status->changes.kind == ChangeState::Kind::clean;
    });
    EXPECT_EQ(detached.status->head.name, commit.substr(0, 7));
    // One switch has happened since the first status, so the number also shows that it wasn't
    // counted twice.
    EXPECT_EQ(detached.status->generation, 2);
    git(repo, {"checkout", "-q", "--orphan", "fresh"});
    // Only the head is awaited: an orphan checkout keeps the index, so the files now show as
    // staged additions and the state is not clean.
    waitForLast(observations, [](const GitObservation& o) { return isStatus(o) && o.status->head == GitHead::unborn("fresh"); });
}

TEST_F(RealGit, LinkedWorktreesAndSubmodulesAreTheirOwnRecordsUnderTheirRepositorysName) {
    const fs::path repo = repository("main-repo");
    const fs::path library = repository("library");
    git(repo, {"submodule", "add", "-q", library.string(), "lib"});
    git(repo, {"commit", "-qm", "submodule"});
    // The worktree is placed beside the repository, not in it, where it would show up as an
    // untracked folder.
    git(repo, {"worktree", "add", "-q", (work / "feature").string(), "-b", "feature"});

    Observations linked(service->observe(work / "feature"));
    const auto status = waitForLast(linked, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    // The name comes from the repository the worktree belongs to, not from its own folder
    // "feature".
    EXPECT_EQ(status.status->repositoryName, "main-repo");
    EXPECT_EQ(status.status->head, GitHead::branch("feature"));
    EXPECT_NE(status.status->gitDirectory, status.status->commonGitDirectory);

    // One edit is seen from two sides: the outer repository counts the submodule as one unstaged
    // entry, and the submodule counts its own file as one.
    write(repo / "lib" / "tracked.txt", "changed inside the submodule\n");
    Observations main(service->observe(repo));
    waitForLast(main, [](const GitObservation& o) { return countsAre(o, {0, 1, 0, 0, true}); });
    Observations inner(service->observe(repo / "lib"));
    const auto submodule = waitForLast(inner, [](const GitObservation& o) { return countsAre(o, {0, 1, 0, 0, true}); });
    // Named after its folder in the outer repository, not after the "library" it was cloned from.
    EXPECT_EQ(submodule.status->repositoryName, "lib");
}

TEST_F(RealGit, ARepositorysOwnMonitorHookAndFilterDriverNeverRun) {
    // git cuts a "-c" setting at its first "=", so a driver named "a=b" needs the settings whole.
    for (const std::string driver : {"evil", "a=b", "x.y=z=w"}) {
        SCOPED_TRACE(driver);
        // The hash gives each driver its own folder name without the driver's punctuation in it.
        const std::string name = "hostile-" + std::to_string(std::hash<std::string>{}(driver));
        const fs::path repo = repository(name);
        const fs::path marker = work / (name + "-ran");
        // Hook and filter both append to the marker file, so its mere existence proves that one of
        // them ran.
        const fs::path hook = work.write(name + "-hook.sh", "#!/bin/sh\necho hook >> " + marker.string() + "\nexit 1\n");
        fs::permissions(hook, fs::perms::owner_all);
        work.write(name + "/.gitattributes", "*.txt filter=" + driver + "\n");
        git(repo, {"add", ".gitattributes"});
        git(repo, {"commit", "-qm", "attributes"});
        // Configured only after the last add and commit, since those commands could run the hook
        // themselves and create the marker before the service is observed.
        git(repo, {"config", "core.fsmonitor", hook.string()});
        git(repo, {"config", "filter." + driver + ".clean", "sh -c 'echo clean >> " + marker.string() + "; cat'"});
        // With "required", git treats a filter that doesn't succeed as an error, so the status
        // must still come through although the driver is not run.
        git(repo, {"config", "filter." + driver + ".required", "true"});
        // A changed stat makes status compare the file's content, which is where a clean filter runs.
        fs::last_write_time(repo / "tracked.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));

        Observations observations(service->observe(repo));
        waitForLast(observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
        // The first wait covers a file whose time changed but whose content didn't; this edit
        // makes status look at the content again, now with a real difference.
        write(repo / "tracked.txt", "edited\n");
        waitForLast(observations, [](const GitObservation& o) { return countsAre(o, {0, 1, 0, 0, true}); });
        EXPECT_FALSE(fs::exists(marker)) << "a program of the repository's configuration ran";
    }
}

TEST_F(RealGit, ASubmodulesOwnFilterDriverNeverRunsInTheOuterRepositorysStatus) {
    const fs::path repo = repository("outer");
    const fs::path library = repository("inner");
    work.write("inner/.gitattributes", "*.txt filter=sneaky\n");
    // The attributes are committed before the submodule is added, so the clone brings them along.
    // Configuration isn't cloned, which is why the driver is set in the submodule's checkout
    // below.
    git(library, {"add", ".gitattributes"});
    git(library, {"commit", "-qm", "attributes"});
    git(repo, {"submodule", "add", "-q", library.string(), "lib"});
    git(repo, {"commit", "-qm", "submodule"});
    const fs::path marker = work / "ran";
    const fs::path submodule = repo / "lib";
    git(submodule, {"config", "filter.sneaky.clean", "sh -c 'echo clean >> " + marker.string() + "; cat'"});
    git(submodule, {"config", "filter.sneaky.required", "true"});
    // A changed stat inside the submodule makes the outer status look into its content.
    fs::last_write_time(submodule / "tracked.txt", fs::file_time_type::clock::now() - std::chrono::hours(1));

    Observations observations(service->observe(repo));
    waitForLast(observations, [](const GitObservation& o) { return changesAre(o, ChangeState::Kind::clean); });
    write(submodule / "tracked.txt", "edited\n");
    // The edited file shows in the outer repository as one unstaged entry, so the submodule's
    // content was really examined before the marker is checked.
    waitForLast(observations, [](const GitObservation& o) { return countsAre(o, {0, 1, 0, 0, true}); });
    EXPECT_FALSE(fs::exists(marker)) << "a program of the submodule's configuration ran";
}

TEST_F(RealGit, FoldersOutsideARepositoryOrMissingSayNoRepository) {
    const fs::path plain = work.makeFolder("plain");
    Observations outside(service->observe(plain));
    waitForLast(outside, [](const GitObservation& o) { return o == GitObservation::noRepository(); });
    // A folder that doesn't exist gets the same answer as one outside a repository, not an error
    // of its own.
    Observations missing(service->observe(work / "gone"));
    waitForLast(missing, [](const GitObservation& o) { return o == GitObservation::noRepository(); });
}

TEST_F(RealGit, TheHomeFolderIsFollowedWithoutWatchingItsWorkingTree) {
    git(home.path(), {"init", "-q"});
    Observations observations(service->observe(home.path()));
    // Any status will do here, because the test is about whether the working tree is watched, not
    // about its counts.
    const auto status = waitForLast(observations, [](const GitObservation& o) { return isStatus(o); });
    EXPECT_FALSE(status.status->watchesWorkingTree);
}

}  // namespace
}  // namespace kestrow::testing
