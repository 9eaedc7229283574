/*
 * Checks how a program name is turned into candidate paths from the PATH entry of an environment,
 * and how a single path is judged executable. The fixture writes small scripts into a temporary
 * folder and hands the search an instrumented file system, whose record of metadata queries shows
 * which paths were looked at. The executable check takes only a path, so it meets the files on
 * disk directly.
 */
#include "KestrowCore/System/ExecutableSearch.h"

#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kestrow {
namespace {

namespace fs = std::filesystem;

class ExecutableSearchTests : public ::testing::Test {
protected:
    fs::path program(const fs::path& relative, fs::perms mode = fs::perms::owner_all) {
        fs::path file = folder.write(relative, "#!/bin/sh\n");
        fs::permissions(file, mode);
        return file;
    }

    testing::TempDir folder;
    testing::InstrumentedFileSystem fileSystem;
};

TEST_F(ExecutableSearchTests, ListsEveryExistingEntryInPathOrder) {
    auto first = program("local/tmux");
    auto second = program("usr/tmux");
    // Four pieces: local, none, usr and local again. The missing folder adds nothing and the
    // repeated one is not merged, which gives first, second, first.
    std::string searchPath = (folder / "local").string() + ":" + (folder / "none").string() + ":" +
                             (folder / "usr").string() + ":" + (folder / "local").string();

    EXPECT_EQ(ExecutableSearch::candidates("tmux", {{"PATH", searchPath}}, fileSystem),
              (std::vector<fs::path>{first, second, first}));
}

TEST_F(ExecutableSearchTests, EmptyPiecesAreNotTheCurrentFolder) {
    auto only = program("bin/git");
    // Splits into two empty pieces, bin and a last empty piece. Taking an empty piece for the
    // current folder would show up as an extra metadata query, even when no git lies there.
    std::string searchPath = "::" + (folder / "bin").string() + ":";

    EXPECT_EQ(ExecutableSearch::candidates("git", {{"PATH", searchPath}}, fileSystem), std::vector<fs::path>{only});
    EXPECT_EQ(fileSystem.metadataAsked(), std::vector<fs::path>{only});
}

TEST_F(ExecutableSearchTests, FolderThatCannotBeLookedIntoIsPassedOver) {
    // A link to itself: stat fails with ELOOP, which the reader throws.
    fs::create_symlink(folder / "loop", folder / "loop");
    // The good folder comes after the loop, so finding git proves the search went on past the
    // error.
    auto found = program("bin/git");
    std::string searchPath = (folder / "loop").string() + ":" + (folder / "bin").string();

    EXPECT_EQ(ExecutableSearch::candidates("git", {{"PATH", searchPath}}, fileSystem), std::vector<fs::path>{found});
}

TEST_F(ExecutableSearchTests, NoSearchPathGivesNothing) {
    // The program does exist, so an empty result can only come from the missing or empty PATH.
    program("bin/git");
    EXPECT_TRUE(ExecutableSearch::candidates("git", {}, fileSystem).empty());
    EXPECT_TRUE(ExecutableSearch::candidates("git", {{"HOME", folder.path().string()}}, fileSystem).empty());
    EXPECT_TRUE(ExecutableSearch::candidates("git", {{"PATH", ""}}, fileSystem).empty());
    EXPECT_TRUE(fileSystem.metadataAsked().empty());
}

TEST_F(ExecutableSearchTests, AFolderOfThatNameIsACandidateButNotExecutable) {
    folder.makeFolder("bin/tmux");
    auto candidates = ExecutableSearch::candidates("tmux", {{"PATH", (folder / "bin").string()}}, fileSystem);

    // Candidates are chosen by existence alone; whoever wants to run one has to ask
    // isExecutableFile as well.
    ASSERT_EQ(candidates, std::vector<fs::path>{folder / "bin/tmux"});
    EXPECT_FALSE(ExecutableSearch::isExecutableFile(candidates.front()));
}

TEST_F(ExecutableSearchTests, ExecutableFileNeedsAnExecuteBitAndNoFolder) {
    auto executable = program("bin/run");
    auto plain = program("bin/data", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(executable, folder / "link");
    // The target is never created: the link itself exists, but following it finds nothing.
    fs::create_symlink(folder / "gone", folder / "dangling");

    EXPECT_TRUE(ExecutableSearch::isExecutableFile(executable));
    EXPECT_TRUE(ExecutableSearch::isExecutableFile(folder / "link"));
    // Root may read and write anything, but still executes only what has an execute bit.
    EXPECT_FALSE(ExecutableSearch::isExecutableFile(plain));
    EXPECT_FALSE(ExecutableSearch::isExecutableFile(folder / "dangling"));
    EXPECT_FALSE(ExecutableSearch::isExecutableFile(folder / "missing"));
    EXPECT_FALSE(ExecutableSearch::isExecutableFile(folder / "bin"));
}

}  // namespace
}  // namespace kestrow
