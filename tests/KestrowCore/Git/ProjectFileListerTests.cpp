/*
 * Checks how the files of a project are found, first one folder at a time and then as a flat list
 * of relative paths. Most tests build a temporary folder, in some of them a real git repository
 * made with gitIn, and compare the listing with the files that should survive filtering. Where git
 * cannot easily be brought to the wanted answer, a fake runner supplies its output. Paths are
 * sorted before comparison when their order is not part of the promise, while the folder test
 * compares names in the order returned.
 */
#include "KestrowCore/Git/ProjectFileLister.h"

#include "KestrowCore/System/SystemCommandRunner.h"
#include "KestrowCore/System/SystemError.h"
#include "tests/support/FakeCommandRunner.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kestrow::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Sorts by byte value, so expected lists must put ".github" before ".gitignore" and both before
// names that start with a letter.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> namesOf(const std::vector<FileEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    return names;
}

// HOME names a folder that does not exist, which keeps a per-user git configuration from changing
// the results.
const GitCommands realGit(fs::path("/usr/bin/git"), {}, {{"PATH", "/usr/bin:/bin"}, {"HOME", "/nonexistent"}});

// Runs git in `folder` through the runner; each run must succeed.
auto gitIn(std::shared_ptr<SystemCommandRunner> runner, fs::path folder) {
    // The lambda returns nothing, as ASSERT_EQ requires. It owns its runner and folder, so it can
    // be called at any later point of a test.
    return [runner = std::move(runner), folder = std::move(folder)](const std::vector<std::string>& arguments) {
        Command command = *realGit.command(arguments, folder, std::chrono::seconds(30), 1 << 20);
        ASSERT_EQ(runner->run(command).exitStatus, 0);
    };
}

TEST(ProjectDirectory, TransientNames) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string name;
        bool transient;
    };
    // A save file needs exactly 32 lowercase hex digits: substr(1) leaves 31, and the next case
    // ends in a capital A. The other form needs a name before ".tmp.", followed by 8 hex digits or
    // by a number and 12 hex digits. In "a.tmp.x.tmp.0a1b2c3d" the last ".tmp." decides.
    const std::vector<Case> cases{
        {".kestrow-save-" + hex32 + ".part", true},
        {".kestrow-save-" + hex32.substr(1) + ".part", false},
        {".kestrow-save-" + hex32.substr(0, 31) + "A.part", false},
        {".kestrow-save-.part", false},
        {"notes.md.tmp.0a1b2c3d", true},
        {"notes.md.tmp.4711.00aa11bb22cc", true},
        {"notes.md.tmp.0A1B2C3D", false},
        {".tmp.0a1b2c3d", false},
        {"notes.md.tmp.1.2.3", false},
        {"notes.md.tmp..00aa11bb22cc", false},
        {"a.tmp.x.tmp.0a1b2c3d", true},
        {"notes.md", false},
    };
    for (const auto& item : cases) EXPECT_EQ(ProjectDirectory::isTransient(item.name), item.transient) << item.name;
    EXPECT_TRUE(ProjectDirectory::isAlwaysHidden(".git"));
    EXPECT_FALSE(ProjectDirectory::isAlwaysHidden(".GIT"));
}

TEST(ProjectDirectory, EntriesAreFilteredMarkedAndSortedFoldersFirst) {
    TempDir folder;
    for (const char* name : {"file10", "file9", "B", "a", ".env", ".DS_Store", "x.tmp.0a1b2c3d"}) folder.write(name, "x");
    folder.makeFolder(".git");
    folder.makeFolder("zeta");
    folder.makeFolder("Alpha");
    fs::create_directory_symlink(folder / "zeta", folder / "link-to-folder");
    fs::create_symlink(folder / "missing", folder / "dangling");

    const auto visible = ProjectDirectory::entries(folder.path(), false);
    // Folders come first, and a link to a folder counts as one. Within each group case is ignored,
    // so "a" precedes "B", and digits compare as numbers, so "file9" precedes "file10".
    EXPECT_EQ(namesOf(visible), (std::vector<std::string>{"Alpha", "link-to-folder", "zeta", "a", "B", "dangling",
                                                          "file9", "file10"}));
    const auto link = *std::find_if(visible.begin(), visible.end(), [](const FileEntry& e) { return e.name == "link-to-folder"; });
    EXPECT_TRUE(link.isDirectory);
    EXPECT_TRUE(link.isSymbolicLink);
    // The entry keeps the path of the link itself, not that of its target.
    EXPECT_EQ(link.url, folder / "link-to-folder");
    const auto dangling = *std::find_if(visible.begin(), visible.end(), [](const FileEntry& e) { return e.name == "dangling"; });
    // The target is missing, yet the link is listed, among the files.
    EXPECT_FALSE(dangling.isDirectory);

    const auto all = ProjectDirectory::entries(folder.path(), true);
    const auto env = std::find_if(all.begin(), all.end(), [](const FileEntry& e) { return e.name == ".env"; });
    ASSERT_NE(env, all.end());
    EXPECT_TRUE(env->isHidden);
    // Showing hidden entries brings back .env, but these two names stay out in either mode.
    EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const FileEntry& e) { return e.name == ".git" || e.name == ".DS_Store"; }), 0);

    // A folder that cannot be read must not look like an empty one.
    EXPECT_THROW(ProjectDirectory::entries(folder / "missing", false), SystemError);
}

TEST(ProjectFileLister, ARepositoryIsListedByGitWithUntrackedFilesAndWithoutIgnoredOnes) {
    TempDir folder;
    auto runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    const auto git = gitIn(runner, folder.path());
    git({"init", "-q"});
    folder.write(".gitignore", "*.o\n");
    folder.write("src/main.c", "x");
    folder.write("src/main.o", "x");
    folder.write("docs/.drafts/a.md", "x");
    folder.write(".github/ci.yml", "x");
    folder.write("node_modules/dep/index.js", "x");
    folder.write("untracked.txt", "x");
    folder.write("x.tmp.0a1b2c3d", "x");
    // untracked.txt is left out of the add on purpose and must be listed all the same. src/main.o
    // matches .gitignore, and x.tmp.0a1b2c3d is untracked but has a transient name, so neither may
    // appear.
    git({"add", "src/main.c", "node_modules", ".github", "docs", ".gitignore"});

    // The last argument is the home folder, which the lister refuses to list; a path that matches
    // no test folder keeps that rule out of play.
    const ProjectFileLister lister(runner, realGit, fs::path("/nonexistent-home"));
    // The added empty component gives the folder a trailing slash, which must not change the
    // relative paths.
    const auto hidden = lister.files(folder.path() / "", false);
    // node_modules is listed because git tracks it; the rule that skips dependency folders belongs
    // to the walk outside a repository. A dot folder anywhere in the path hides the file, as with
    // docs/.drafts/a.md.
    EXPECT_EQ(sorted(hidden.paths), (std::vector<std::string>{"node_modules/dep/index.js", "src/main.c", "untracked.txt"}));
    EXPECT_TRUE(hidden.isComplete);
    EXPECT_FALSE(hidden.notice);
    const auto shown = lister.files(folder.path(), true);
    EXPECT_EQ(sorted(shown.paths), (std::vector<std::string>{".github/ci.yml", ".gitignore", "docs/.drafts/a.md",
                                                             "node_modules/dep/index.js", "src/main.c", "untracked.txt"}));
}

// A file renamed or removed in the work tree stays in git's index until a commit: Open File lists
// the new name, and nothing for the old one or the removed one.
TEST(ProjectFileLister, FilesGoneFromTheWorkTreeAreNotListedThoughTheIndexHoldsThem) {
    TempDir folder;
    auto runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    const auto git = gitIn(runner, folder.path());
    git({"init", "-q"});
    folder.write("src/rn1.txt", "x");
    folder.write("src/kept.txt", "x");
    folder.write("old notes.md", "x");
    git({"add", "."});
    // Renamed behind git's back: the index still holds src/rn1.txt, and src/rn2.txt is merely an
    // untracked file.
    fs::rename(folder / "src/rn1.txt", folder / "src/rn2.txt");
    fs::remove(folder / "old notes.md");

    const ProjectFileLister lister(runner, realGit, fs::path("/nonexistent-home"));
    const auto listing = lister.files(folder.path(), false);
    EXPECT_EQ(sorted(listing.paths), (std::vector<std::string>{"src/kept.txt", "src/rn2.txt"}));
    EXPECT_TRUE(listing.isComplete);

    // Stages the rename and the removal, so index and work tree agree again.
    git({"add", "-A"});
    EXPECT_EQ(sorted(lister.files(folder.path(), false).paths), (std::vector<std::string>{"src/kept.txt", "src/rn2.txt"}))
        << "the same once the index knows";
}

TEST(ProjectFileLister, GitAnswersCutAtTheLimitKeepEveryWholeRecord) {
    auto runner = std::make_shared<FakeCommandRunner>();
    const ProjectFileLister lister(runner, realGit, fs::path("/nonexistent-home"));
    // Records end with a zero byte, and the s suffix keeps those bytes in the string. The first
    // output is cut right after a record, so both names are whole. In the second, "c" has no
    // closing zero byte and may be half a path, so it is dropped.
    for (const auto& [output, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"a\0b\0"s, {"a", "b"}}, {"a\0b\0c"s, {"a", "b"}}}) {
        CommandResult result = FakeCommandRunner::result(0, output);
        result.isTruncated = true;
        // The lister runs git twice: the first answer is the file list, the second names the files
        // gone from the work tree.
        EXPECT_CALL(*runner, run(::testing::_))
            .WillOnce(::testing::Return(result))
            .WillOnce(::testing::Return(FakeCommandRunner::result(0, "")));  // nothing gone from the work tree
        const auto listing = lister.files("/project", false);
        EXPECT_EQ(listing.paths, expected);
        EXPECT_FALSE(listing.isComplete);
        EXPECT_EQ(listing.notice, "The repository lists more files than Open File can show.");
        ::testing::Mock::VerifyAndClearExpectations(runner.get());
    }
}

TEST(ProjectFileLister, OutsideARepositoryTheWalkIsBoundedAndSkipsDependencyFolders) {
    TempDir folder;
    folder.write("src/a.c", "x");
    folder.write("node_modules/dep/index.js", "x");
    folder.write("build/out.o", "x");
    folder.write(".hidden/secret", "x");
    fs::create_symlink(folder / "src/a.c", folder / "link.c");
    auto runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    const ProjectFileLister lister(runner, realGit, fs::path("/nonexistent-home"));
    const auto listing = lister.files(folder.path(), false);
    // The walk leaves out node_modules, build, the dot folder and the symbolic link to a file.
    EXPECT_EQ(sorted(listing.paths), (std::vector<std::string>{"src/a.c"}));
    EXPECT_TRUE(listing.isComplete);
    // Asking for hidden files adds only the dot folder; dependency folders and the link stay out.
    EXPECT_EQ(sorted(lister.files(folder.path(), true).paths), (std::vector<std::string>{".hidden/secret", "src/a.c"}));

    TempDir many;
    for (int index = 0; index < 20; ++index) many.write("f" + std::to_string(index), "");
    // Reaching the limit already counts as incomplete: 20 files with a limit of 20 give all 20
    // paths and the notice, while a limit of 21 gives a complete listing.
    const auto exact = ProjectFileLister::walk(many.path(), false, 20);
    EXPECT_EQ(exact.paths.size(), 20u);
    EXPECT_FALSE(exact.isComplete);
    EXPECT_EQ(ProjectFileLister::walk(many.path(), false, 21).isComplete, true);
    EXPECT_EQ(ProjectFileLister::walk(many.path(), false, 20000).notice, std::nullopt);
    EXPECT_EQ(exact.notice, "Only the first 20 files of this folder are listed.");
}

TEST(ProjectFileLister, TheHomeFolderIsRefusedAndAnUnreadableFolderIsNotAnEmptyProject) {
    TempDir home;
    auto runner = std::make_shared<SystemCommandRunner>(std::chrono::milliseconds(500));
    const ProjectFileLister lister(runner, realGit, home.path());
    // The root folder gets the same refusal and notice as the home folder.
    for (const fs::path& folder : {home.path(), fs::path("/")}) {
        const auto listing = lister.files(folder, false);
        EXPECT_TRUE(listing.paths.empty());
        EXPECT_FALSE(listing.isComplete);
        EXPECT_EQ(listing.notice, "Open File doesn\u2019t list the home folder. Use the file panel to find files here.");
    }
    // A missing folder yields a notice instead of an exception, so the caller can tell it from a
    // project without files.
    const auto missing = lister.files(home / "missing", false);
    EXPECT_FALSE(missing.isComplete);
    EXPECT_TRUE(missing.paths.empty());
    EXPECT_TRUE(missing.notice);

    TempDir locked;
    locked.write("inside/file", "x");
    // Only the owner may enter, so another user's walk has to fail.
    fs::permissions(locked / "inside", fs::perms::owner_all);
    // The answer travels back as a number, 0 for incomplete. One file is far below the limit of
    // 10, so the limit cannot be the cause.
    const auto refused = runAsNobody([&] { return ProjectFileLister::walk(locked / "inside", false, 10).isComplete ? 1 : 0; });
    EXPECT_EQ(refused, 0);
}

TEST(ProjectFileLister, HiddenPaths) {
    EXPECT_TRUE(ProjectFileLister::isHiddenPath("src/.env/x"));
    // A "." component starts with a dot and therefore counts as hidden, while the empty component
    // in "a//b" does not.
    EXPECT_TRUE(ProjectFileLister::isHiddenPath("./a"));
    EXPECT_FALSE(ProjectFileLister::isHiddenPath("a/b.c"));
    EXPECT_FALSE(ProjectFileLister::isHiddenPath("a//b"));
}

}  // namespace
}  // namespace kestrow::testing
