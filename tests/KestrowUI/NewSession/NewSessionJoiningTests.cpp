/*
 * Checks how a folder is traced to its common git directory, which projects a new session may
 * join, where a project's session starts, how memberships are written and how home paths are
 * shortened. The git tests work on real files in a temporary directory, made by git itself or by
 * hand. Choices and start folders are worked out from plain values, with the file reader passed in
 * where one is needed. The join test runs a coroutine against a fake store and needs the Qt event
 * loop to finish.
 */
#include "KestrowUI/NewSession/NewSessionJoining.h"
#include "KestrowUI/NewSession/NewSessionSheet.h"

#include "tests/KestrowUI/App/FakeSessionStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// Runs git through the shell and expects exit status 0. Branch name and identity are passed along
// so that a commit works on a machine without any git configuration. ASSERT_EQ returns from this
// function only: the calling test goes on after a failed command.
void git(const std::string& arguments) {
    ASSERT_EQ(std::system(("git -c init.defaultBranch=main -c user.email=t@e -c user.name=t " + arguments +
                           " >/dev/null 2>&1")
                              .c_str()),
              0)
        << arguments;
}

// Keeps a path with spaces in one shell word. The path must not contain a single quote itself.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

TEST(NewSessionJoining, readsTheCommonGitDirectoryOfRealRepositoriesAndWorktrees) {
    testing::TempDir temp;
    const fs::path repo = temp / "repo";
    git("init -q " + quoted(repo));
    // The worktree's new branch needs a commit to point at, so an empty one is made first.
    git("-C " + quoted(repo) + " commit -q --allow-empty -m first");
    git("-C " + quoted(repo) + " worktree add -q " + quoted(temp / "wt") + " -b side");
    fs::create_directories(repo / "a" / "b");
    fs::create_directories(temp / "wt" / "deep" / "er");
    const std::string common = (repo / ".git").string();

    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(repo), common);
    // Appending "" gives the path a trailing slash. The search still has to climb from b over a to
    // repo.
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(repo / "a" / "b" / ""), common);
    // The worktree's .git file names repo/.git/worktrees/wt, whose commondir leads two levels up.
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "wt"), common);
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "wt" / "deep" / "er"), common);
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "wt" / "deep" / ".." / "deep"), common);
}

TEST(NewSessionJoining, aSubmoduleLikeGitFileWithoutCommondirIsItsOwnRepository) {
    testing::TempDir temp;
    fs::create_directories(temp / "store" / "modules" / "lib");
    // A relative gitdir starts from the folder that holds the .git file:
    // outer/lib/../../store/modules/lib is store/modules/lib. The trailing slash is not part of
    // the answer.
    temp.write("outer/lib/.git", "gitdir: ../../store/modules/lib/\n");
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "outer" / "lib"), (temp / "store/modules/lib").string());
    // A commondir holding only a newline falls back to the git directory too.
    temp.write("store/modules/lib/commondir", "\n");
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "outer" / "lib"), (temp / "store/modules/lib").string());
}

TEST(NewSessionJoining, gitFileLinesAreReadStrictly) {
    struct Case {
        std::string text;
        bool found;
    };
    // Each text is a whole .git file in which "/g" stands for a real folder, filled in below. Line
    // breaks before the entry are skipped, and blanks around the path are trimmed, Unicode ones
    // too. A space before the key, capitals, an empty path or another first line give no answer.
    const std::vector<Case> cases = {
        {"gitdir:/g\n", true},
        {"\r\n\ngitdir: \t/g \u00a0\r\n", true},
        {"\u2028gitdir:\u2003/g\u3000", true},
        {" gitdir: /g\n", false},
        {"GITDIR: /g\n", false},
        {"gitdir:\n", false},
        {"", false},
        {"\n\n", false},
        {"something: /g\ngitdir: /g\n", false},
    };
    for (const auto& c : cases) {
        testing::TempDir temp;
        fs::create_directories(temp / "g");
        std::string text = c.text;
        // The search goes on behind the inserted path, whose length is the temporary path plus 2
        // for "/g". That path ends in "/g" itself, so searching from the same place again would
        // find it for ever.
        for (auto at = text.find("/g"); at != std::string::npos; at = text.find("/g", at + temp.path().string().size() + 2)) {
            text.replace(at, 2, (temp / "g").string());
        }
        temp.write("w/.git", text);
        const auto answer = NewSessionJoining::readCommonGitDirectory(temp / "w");
        EXPECT_EQ(answer.has_value(), c.found) << c.text;
        // A missing answer was already reported by the check above; here it must only not be
        // dereferenced.
        if (c.found && answer) {
            EXPECT_EQ(*answer, (temp / "g").string()) << c.text;
        }
    }
}

TEST(NewSessionJoining, aGitEntryThatIsNotASmallRegularFileIsNotRead) {
    testing::TempDir temp;
    fs::create_directories(temp / "fifo");
    ASSERT_EQ(::mkfifo((temp / "fifo" / ".git").c_str(), 0600), 0);
    // Opening a FIFO without a writer would block for ever: the answer must come at once.
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "fifo"), std::nullopt);

    fs::create_directories(temp / "g");
    // The first line is valid and its folder exists, so the size alone decides: the padding by
    // itself is largestGitFile bytes, and the line comes on top.
    temp.write("big/.git", "gitdir: " + (temp / "g").string() + "\n" + std::string(NewSessionJoining::largestGitFile, '#'));
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "big"), std::nullopt);

    // A commondir that is a FIFO is not read either; the git directory stands for itself.
    ASSERT_EQ(::mkfifo((temp / "g" / "commondir").c_str(), 0600), 0);
    temp.write("w/.git", "gitdir: " + (temp / "g").string() + "\n");
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "w"), (temp / "g").string());
}

TEST(NewSessionJoining, noGitUpToTheRootAndRelativePathsGiveNone) {
    // "/" has no .git on a test machine; every folder up to it is looked at.
    testing::TempDir temp;
    fs::create_directories(temp / "plain" / "x");
    // Where the root does have a .git, the climb would find it and both checks would be wrong.
    if (!fs::exists("/.git")) {
        EXPECT_EQ(NewSessionJoining::readCommonGitDirectory(temp / "plain" / "x"), std::nullopt);
        EXPECT_EQ(NewSessionJoining::readCommonGitDirectory("/"), std::nullopt);
    }
    // A relative path is turned down, so the answer does not depend on the current directory of
    // the process.
    EXPECT_EQ(NewSessionJoining::readCommonGitDirectory("relative/x"), std::nullopt);
}

TEST(NewSessionJoining, aKnownProjectAnswersBeforeTheFilesAndRemoteFoldersAreNeverRead) {
    int reads = 0;
    // Counts its calls, which tells an answer taken from the known project from one that was read.
    const NewSessionJoining::Reader read = [&](const fs::path&) -> std::optional<std::string> {
        ++reads;
        return "/read/.git";
    };
    ProjectRef known;
    known.commonGitDirectory = "/known/.git/";
    const ProjectKey local(std::nullopt, "/src/app");
    // The trailing slash is dropped: "/known/.git/" is answered as "/known/.git".
    EXPECT_EQ(NewSessionJoining::commonGitDirectory(local, known, read), "/known/.git");
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(NewSessionJoining::commonGitDirectory(local, std::nullopt, read), "/read/.git");
    EXPECT_EQ(reads, 1);
    // The folder is on m1, so a look at the same path here would describe another folder. The
    // count stays at 1.
    EXPECT_EQ(NewSessionJoining::commonGitDirectory(ProjectKey(*MachineID::fromRawValue("m1"), "/src/app"), std::nullopt, read), std::nullopt);
    EXPECT_EQ(reads, 1);
}

// Folders are raw keys: "/src" is on this computer, "m1:/c" is on machine m1. Each must parse,
// because the result is dereferenced unchecked. The git directory goes into the rule of every
// folder.
UserProject project(const std::string& id, std::vector<std::string> folders, bool archived = false,
                    std::optional<std::string> git = std::nullopt) {
    UserProject made;
    made.id = UserProjectID{id};
    made.name = id;
    // The date itself does not matter here; having one makes the project archived.
    if (archived) made.archivedAt = Date{};
    for (const auto& folder : folders) {
        const auto key = ProjectKey::fromRawValue(folder);
        made.folders.push_back(ProjectFolderRule{*key, git});
    }
    return made;
}

// Cuts each choice down to its id and byRule, so that one comparison covers order and reason.
std::vector<std::pair<std::string, bool>> ids(const std::vector<NewSessionJoining::Choice>& choices) {
    std::vector<std::pair<std::string, bool>> result;
    for (const auto& choice : choices) result.emplace_back(choice.project.id.rawValue, choice.byRule);
    return result;
}

TEST(NewSessionJoining, choicesPutTheProjectStartedFromFirstAndFollowTheRules) {
    UserProjects projects;
    // alpha and gamma take in folders by path, beta also by its git directory. gone has the same
    // folder as gamma but is archived, so it must not turn up.
    projects.projects.set({project("alpha", {"/src/app"}), project("beta", {"/other"}, false, "/repo/.git"),
                           project("gone", {"/src"}, true), project("gamma", {"/src"})});
    const NewSessionJoining joining(projects);
    const ProjectKey app(std::nullopt, "/src/app/ui");
    using Ids = std::vector<std::pair<std::string, bool>>;

    EXPECT_EQ(ids(joining.choices(std::nullopt, std::nullopt, std::nullopt)), Ids{});
    // Starting from a project is not enough to offer it: it must exist and not be archived.
    EXPECT_EQ(ids(joining.choices(UserProjectID{"gone"}, std::nullopt, std::nullopt)), Ids{});
    EXPECT_EQ(ids(joining.choices(UserProjectID{"nowhere"}, std::nullopt, std::nullopt)), Ids{});
    // Offered because the sheet was started from it. No folder is chosen, so no rule can have
    // matched and byRule is false.
    EXPECT_EQ(ids(joining.choices(UserProjectID{"beta"}, std::nullopt, std::nullopt)), (Ids{{"beta", false}}));
    // "/src/app/ui" lies in "/src/app" and, one level further up, in "/src".
    EXPECT_EQ(ids(joining.choices(std::nullopt, app, std::nullopt)), (Ids{{"alpha", true}, {"gamma", true}}));
    // The project started from is also taken by its rules: one choice of it, first, by rule.
    EXPECT_EQ(ids(joining.choices(UserProjectID{"gamma"}, app, std::nullopt)), (Ids{{"gamma", true}, {"alpha", true}}));
    // A linked worktree elsewhere joins the project of its main repository.
    EXPECT_EQ(ids(joining.choices(std::nullopt, ProjectKey(std::nullopt, "/wt"), std::string("/repo/.git"))),
              (Ids{{"beta", true}}));
    // "/src/application" is beside "/src/app", not inside it; a machine's folder is not this computer's.
    EXPECT_EQ(ids(joining.choices(std::nullopt, ProjectKey(std::nullopt, "/src/application"), std::nullopt)),
              (Ids{{"gamma", true}}));
    EXPECT_EQ(ids(joining.choices(std::nullopt, ProjectKey(*MachineID::fromRawValue("m1"), "/src/app"), std::nullopt)), Ids{});
}

TEST(NewSessionJoining, startFolderPrefersTheLastFolderAmongTheShownOnes) {
    auto made = project("p", {"/a", "/b", "m1:/c"});
    // The three predicates say which computers are shown: all, this one alone (no machine id), or
    // none.
    const auto all = [](const std::optional<MachineID>&) { return true; };
    const auto local = [](const std::optional<MachineID>& machine) { return !machine; };
    const auto none = [](const std::optional<MachineID>&) { return false; };
    // Without a last folder the first one in the project's own order is taken.
    EXPECT_EQ(NewSessionJoining::startFolder(made, all)->rawValue(), "/a");
    made.lastFolder = ProjectKey(std::nullopt, "/b");
    EXPECT_EQ(NewSessionJoining::startFolder(made, all)->rawValue(), "/b");
    made.lastFolder = ProjectKey(*MachineID::fromRawValue("m1"), "/c");
    EXPECT_EQ(NewSessionJoining::startFolder(made, all)->rawValue(), "m1:/c");
    // The last folder is on m1, which is not shown now. The answer is the first folder that is
    // shown, not the "/b" noted earlier.
    EXPECT_EQ(NewSessionJoining::startFolder(made, local)->rawValue(), "/a");
    EXPECT_EQ(NewSessionJoining::startFolder(made, none), std::nullopt);
}

TEST(NewSessionJoining, joinWritesInOrderWithMillisecondStepsAndGoesOnAfterAFailure) {
    auto store = std::make_shared<testing::FakeSessionStore>();
    // The middle of three writes fails, so the test sees one write before the failure and one
    // after it.
    store->failMembershipOf = {"b"};
    testing::LogCapture logs;
    const Date at{std::chrono::seconds(1000)};
    bool done = false;
    const auto key = *SessionKey::fromRawValue("claude:abc");
    const std::vector<UserProjectID> joined{UserProjectID{"a"}, UserProjectID{"b"}, UserProjectID{"c"}};
    const std::vector<UserProjectID> keptOut{UserProjectID{"k"}};
    auto run = [&]() -> QCoro::Task<> {
        co_await NewSessionJoining::join(key, joined, keptOut, at, store);
        // Reached only when join returns normally. If the failed write threw out of it, done would
        // stay false and the wait would fail.
        done = true;
    };
    auto task = run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
    using namespace std::chrono_literals;
    const std::vector<SessionKey> keys{*SessionKey::fromRawValue("claude:abc")};
    // The failed write of "b" is not kept; the ones after it are still made.
    using W = testing::FakeSessionStore::Membership;
    // Each joined project gets the start time plus its index in milliseconds: a has 1000 s, b
    // would have had 1 ms more, c has 2 ms more. The failure does not close the gap, and the
    // kept-out list counts from the start time again.
    EXPECT_EQ(store->memberships(), (std::vector<W>{{true, keys, UserProjectID{"a"}, at},
                                                    {true, keys, UserProjectID{"c"}, at + 2ms},
                                                    {false, keys, UserProjectID{"k"}, at}}));
    EXPECT_EQ(logs.messages(), std::vector<std::string>{"a project membership could not be written: <private>"});
}

TEST(NewSessionSheet, abbreviatesOnlyAWholeHomeFolder) {
    struct Case {
        std::string path;
        std::string home;
        std::string shown;
    };
    // The home folder must match by whole path elements; a folder whose name merely begins with
    // the same letters is left as it is. A trailing slash on the home makes no difference, while
    // one on the path is kept. A home of "/" shortens nothing, or every absolute path would begin
    // with "~".
    const std::vector<Case> cases = {
        {"/home/ann/src/app", "/home/ann", "~/src/app"},
        {"/home/ann/src/app/", "/home/ann/", "~/src/app/"},
        {"/home/ann", "/home/ann", "~"},
        {"/home/ann/", "/home/ann", "~/"},
        {"/home/anna/x", "/home/ann", "/home/anna/x"},
        {"/opt/work", "/home/ann", "/opt/work"},
        {"/home", "/home/ann", "/home"},
        {"/srv/x", "/", "/srv/x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NewSessionSheet::abbreviated(c.path, c.home), c.shown) << c.path << " with home " << c.home;
    }
}

}  // namespace
}  // namespace kestrow
