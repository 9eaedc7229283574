/*
 * Checks how a project's name and its parent are derived from git's directories, and when two
 * projects count as equal. A worktree is linked when its own git directory differs from the shared
 * one; the shared one then gives both the repository's name and the key of the parent. Without git
 * directories the folder's own name is used.
 */
#include "KestrowModel/ProjectRef.h"

#include "tests/support/MachineIDs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

namespace kestrow {
namespace {

using testing::box;

ProjectRef folderOnly(std::string path) {
    return ProjectRef{.path = std::move(path)};
}

// The project folder is the worktree's root here, so one path fills both members.
ProjectRef inGit(std::string root, std::string gitDirectory, std::string common) {
    return ProjectRef{.path = root, .repositoryRoot = root, .gitDirectory = gitDirectory, .commonGitDirectory = common};
}

TEST(ProjectRefTest, NamesAndWorktreeParentsFollowGitsDirectories) {
    struct Case {
        const char* what;
        ProjectRef project;
        std::string displayName;
        std::optional<std::string> repositoryName;
        bool isLinkedWorktree;
        std::optional<std::string> parentKey;
    };
    // Built before the table because the machine is set afterwards; the parent key must carry it
    // over as the prefix "box:".
    ProjectRef onMachine = inGit("/home/ana/web-fix", "/home/ana/web/.git/worktrees/web-fix", "/home/ana/web/.git");
    onMachine.machine = box;
    // A shared directory "/src/web/.git" stands for the folder around it, so the name is "web" and
    // the parent "/src/web". The bare "/srv/web.git" is itself the parent and loses only its
    // ending in the name. For "/.git" the folder around it is "/", which has no name, so the
    // worktree's own "web-fix" is used.
    const Case cases[] = {
        {"plain folder", folderOnly("/src/notes"), "notes", std::nullopt, false, std::nullopt},
        {"root folder", folderOnly("/"), "/", std::nullopt, false, std::nullopt},
        {"main worktree", inGit("/src/web", "/src/web/.git", "/src/web/.git"), "web", "web", false, std::nullopt},
        {"same directory spelled with a slash", inGit("/src/web", "/src/web/.git/", "/src/web/.git"), "web", "web",
         false, std::nullopt},
        {"linked worktree", inGit("/src/web-fix", "/src/web/.git/worktrees/web-fix", "/src/web/.git"), "web", "web",
         true, "/src/web"},
        {"worktree of a bare repository", inGit("/src/web-fix", "/srv/web.git/worktrees/web-fix", "/srv/web.git"),
         "web", "web", true, "/srv/web.git"},
        {"worktree whose shared directory names nothing", inGit("/src/web-fix", "/src/web-fix/.git", "/.git"),
         "web-fix", "web-fix", true, "/"},
        {"linked worktree on a machine", onMachine, "web", "web", true, "box:/home/ana/web"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.project.displayName(), c.displayName);
        EXPECT_EQ(c.project.repositoryName(), c.repositoryName);
        EXPECT_EQ(c.project.isLinkedWorktree(), c.isLinkedWorktree);
        auto parentKey = c.project.worktreeParentKey();
        // Compared as raw text, which covers machine and path together.
        EXPECT_EQ(parentKey ? std::optional(parentKey->rawValue()) : std::nullopt, c.parentKey);
    }
}

TEST(ProjectRefTest, EqualityAndHashingCoverEveryStoredMember) {
    ProjectRef base = inGit("/src/web", "/src/web/.git", "/src/web/.git");
    ProjectRef missing = base;
    missing.isMissing = true;
    ProjectRef elsewhere = base;
    elsewhere.machine = box;
    ProjectRef noGit = base;
    noGit.gitDirectory.reset();

    // Five values go in and the repeated base is dropped, leaving four. Each of the others differs
    // from base in a single member, so an equality that ignored that member could merge the two.
    std::unordered_set<ProjectRef> projects{base, missing, elsewhere, noGit, base};
    EXPECT_EQ(projects.size(), 4u);
}

}  // namespace
}  // namespace kestrow
