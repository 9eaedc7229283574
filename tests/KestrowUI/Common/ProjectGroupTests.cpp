/*
 * Checks how sessions are gathered into folder groups, and how those groups are keyed, named,
 * sorted and nested. Small builders make sessions with just the fields a case needs,
 * ProjectGroup::group() turns them into a list, and names() flattens that list so one comparison
 * covers both titles and order. The last test takes its projects from real git worktrees through
 * ProjectResolver instead of writing them by hand.
 */
#include "KestrowUI/Common/ProjectGroup.h"

#include "KestrowCore/Git/GitCommands.h"
#include "KestrowCore/Indexing/ProjectResolver.h"
#include "KestrowCore/System/ProcessEnvironment.h"
#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// Counts days from the clock's epoch. The tests rely on which day is later, not on the calendar
// date.
Date day(int n) { return Date(std::chrono::hours(24 * n)); }

// Leaving out the date means day 1, while passing nullopt means no date at all, which sorts after
// dated sessions. The provider is fixed, so the id alone tells sessions apart.
SessionSummary in(const std::string& id, std::optional<ProjectRef> project, std::optional<Date> created = day(1)) {
    SessionSummary summary{SessionKey::session(ProviderID::claude, id)};
    summary.project = std::move(project);
    summary.createdAt = created;
    return summary;
}

// Has no git directories, so grouping sees a plain folder and nests nothing.
ProjectRef folder(const std::string& path, std::optional<MachineID> machine = std::nullopt) {
    ProjectRef ref;
    ref.path = path;
    ref.machine = std::move(machine);
    return ref;
}

std::vector<std::string> names(const std::vector<ProjectGroup>& groups) {
    std::vector<std::string> result;
    for (const auto& group : groups) result.push_back(group.displayName());
    return result;
}

TEST(ProjectGroups, NewestFirstThenNamesByValueThenPathsAndNoFolderLast) {
    EXPECT_TRUE(ProjectGroup::group({}).empty());
    const auto machine = *MachineID::fromRawValue("a1b2c3d4e5f60718");
    // "new" leads with day 5. App9 and app10 tie on day 2 and are sorted by name, with 9 before 10
    // as numbers. The undated "same" folders follow, and the session without a folder comes last
    // in spite of day 9.
    const auto groups = ProjectGroup::group({
        in("loose", std::nullopt, day(9)),
        in("a", folder("/src/app10"), day(2)),
        in("b", folder("/src/App9"), day(2)),
        in("c", folder("/x/same"), std::nullopt),
        in("d", folder("/a/same"), std::nullopt),
        in("e", folder("/work/new"), day(5)),
        in("f", folder("/work/new/", std::nullopt), day(3)),
        in("g", folder("/a/same", machine), std::nullopt),
    });
    EXPECT_EQ(names(groups), (std::vector<std::string>{"new", "App9", "app10", "same", "same", "same", "No folder"}));
    // "/work/new" and "/work/new/" are one folder: the closing slash doesn't split the group.
    EXPECT_EQ(groups[0].sessions.size(), 2u) << "one folder, one key, in input order";
    EXPECT_EQ(groups[0].sessions[1].key.identifier(), "f");
    EXPECT_EQ(groups[3].id.rawValue(), "/a/same");
    // The path is compared before the raw value. By raw value alone this group would come after
    // "/x/same", since "/" sorts before "a".
    EXPECT_EQ(groups[4].id.rawValue(), "a1b2c3d4e5f60718:/a/same") << "same path and name: raw value decides";
    EXPECT_EQ(groups[5].id.rawValue(), "/x/same");
    EXPECT_EQ(groups[6].id, ProjectGroup::noProjectID());
    EXPECT_FALSE(groups[6].project);
}

// A folder whose old session was used a moment ago comes before one whose newer session has been
// left alone since it was made.
TEST(ProjectGroups, AFolderUsedLatelyComesFirst) {
    auto usedNow = in("old", folder("/src/used"), day(1));
    usedNow.lastActivityAt = day(30);
    auto untouched = in("new", folder("/src/untouched"), day(23));
    untouched.lastActivityAt = day(23);
    // Sorting by creation would put day 23 before day 1, and the input has that order too.
    // Activity on day 30 turns it round.
    EXPECT_EQ(names(ProjectGroup::group({untouched, usedNow})), (std::vector<std::string>{"used", "untouched"}));
}

TEST(ProjectGroups, TheFirstSessionsProjectDescribesTheGroup) {
    auto missing = folder("/w/api");
    missing.isMissing = true;
    // The missing flag is not part of the key, so both sessions share a group, and the one given
    // first supplies its project.
    const auto groups = ProjectGroup::group({in("a", folder("/w/api")), in("b", missing)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].project->isMissing);
}

TEST(ProjectGroups, SavedIDsReadBackTheGroupingsKeys) {
    EXPECT_EQ(ProjectGroup::savedID("kestrow:no-project"), ProjectGroup::noProjectID());
    // A saved file link and a folder path lead to the same key, so a saved ID still finds its
    // group.
    EXPECT_EQ(ProjectGroup::savedID("file:///w/api/"), ProjectGroup::keyOf(in("a", folder("/w/api/"))));
    EXPECT_EQ(ProjectGroup::savedID("/w/api")->rawValue(), "/w/api");
    // A path that isn't absolute can't name a folder, so it gives no ID.
    EXPECT_EQ(ProjectGroup::savedID("relative"), std::nullopt);
}

// Own and common git directories that differ make the project a linked worktree, with its own
// folder as root.
ProjectRef linked(const std::string& path, const std::string& common, const std::string& own) {
    ProjectRef ref = folder(path);
    ref.repositoryRoot = path;
    ref.gitDirectory = own;
    ref.commonGitDirectory = common;
    return ref;
}

TEST(ProjectGroups, WorktreeCyclesAreStillListed) {
    // Each names the other's folder as its main repository.
    const auto groups = ProjectGroup::group({in("a", linked("/r/one/", "/r/two/.git/", "/r/two/.git/worktrees/one/")),
                                             in("b", linked("/r/two/", "/r/one/.git/", "/r/one/.git/worktrees/two/"))});
    // If both were placed under each other, neither would be a root and both would vanish from the
    // list.
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].sessions[0].key.identifier(), "b") << "listed by name: its repository is called one";
    EXPECT_EQ(groups[1].sessions[0].key.identifier(), "a");
}

// The environment settings keep the machine's own git configuration out. ASSERT_EQ returns from
// this helper alone, so after a failed command the calling test goes on.
void git(const fs::path& folder, const std::string& arguments) {
    const std::string line = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -C '" + folder.string() + "' " +
                             arguments + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

TEST(ProjectGroups, RealWorktreesSitUnderTheirRepositoryAndNest) {
    testing::TempDir home{"groups"};
    git(home.path(), "init -q -b main web");
    const auto repo = home / "web";
    // A worktree needs a commit to check out, so an empty one is made. The identity is given on
    // the command line because no configuration supplies it.
    git(repo, "-c user.email=t@example.com -c user.name=T commit -q --allow-empty -m first");
    // web-b is added before web-a, so the order expected below comes from sorting and not from
    // creation.
    git(repo, "worktree add -q ../web-b");
    git(repo, "worktree add -q ../web-a");
    git(repo, "worktree add -q ../lonely");
    fs::create_directories(home / "other");
    ProjectResolver resolver(std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(200)),
                             std::make_shared<SystemFileSystem>(),
                             GitCommands("/usr/bin/git", {{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}},
                                         processEnvironment()));
    const auto main = resolver.project(repo);
    const auto b = resolver.project(home / "web-b");
    const auto a = resolver.project(home / "web-a");
    // Makes sure git's layout was recognised before the nesting is judged.
    ASSERT_TRUE(b.isLinkedWorktree());

    const auto groups = ProjectGroup::group(
        {in("1", resolver.project(home / "other"), day(9)), in("2", b, day(4)), in("3", main, day(1)), in("4", a, day(4))});
    // "web" stands above its worktrees though its session is from day 1 and theirs from day 4.
    // Both worktrees tie on the date, so their names decide.
    EXPECT_EQ(names(groups), (std::vector<std::string>{"other", "web", "web-a", "web-b"}));
    EXPECT_FALSE(groups[1].isLinkedWorktree());
    EXPECT_EQ(groups[2].worktreeOf, groups[1].id);
    EXPECT_EQ(groups[3].worktreeOf, groups[1].id);

    // Without its repository's sessions, a worktree is a root listed under the repository's name.
    const auto alone = ProjectGroup::group({in("5", resolver.project(home / "lonely"))});
    ASSERT_EQ(alone.size(), 1u);
    // Nesting depends on the sessions passed in this call: the repository exists on disk, but has
    // no group here to sit under.
    EXPECT_FALSE(alone[0].worktreeOf);
    EXPECT_EQ(alone[0].displayName(), "web");
}

}  // namespace
}  // namespace kestrow
