#include "KestrowModel/ProjectFileSystem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

// A conformer that keeps every default: only the four properties the path arithmetic reads, and
// a record of the moves asked for.
class PathsOnly : public ProjectFileSystem {
public:
    PathsOnly(bool caseSensitive, std::vector<std::string> roots, std::optional<MachineID> machine = std::nullopt)
        : caseSensitive_(caseSensitive), roots_(std::move(roots)), machine_(std::move(machine)) {}

    std::optional<MachineID> machine() const override { return machine_; }
    std::string home() const override { return "/home/me"; }
    bool isCaseSensitive() const override { return caseSensitive_; }
    std::vector<std::string> protectedRoots() const override { return roots_; }
    FolderListing list(const std::string&, bool) const override { return {}; }
    std::optional<FileStat> stat(const std::string&) const override { return std::nullopt; }
    std::optional<FilePeek> peek(const std::string&) const override { return std::nullopt; }
    std::optional<FileReading> read(const std::string&, std::int64_t) const override { return std::nullopt; }
    // Paths resolve to themselves, as there are no links here to follow.
    std::string resolve(const std::string& path) const override { return path; }
    SaveOutcome save(const Bytes&, const std::string&, const SaveExpectation&, bool, bool) const override {
        return SaveOutcome::saved();
    }
    FileStat createEmpty(const std::string&) const override { return {}; }
    ProjectFileListing listProject(const std::string&, bool) const override { return {}; }
    // Records the folders it was asked for and returns a stream that has already ended.
    Stream<ProjectFileEvent> eventsUnder(const std::vector<std::string>& folders) const override {
        watched.push_back(folders);
        return Stream<ProjectFileEvent>::finished();
    }

    // Mutable because eventsUnder is const. There is one entry per call, so a request for no
    // folders leaves a trace too.
    mutable std::vector<std::vector<std::string>> watched;

private:
    bool caseSensitive_;
    std::vector<std::string> roots_;
    std::optional<MachineID> machine_;
};

// A root covers itself and what lies below it, by whole components: "/system" merely starts with
// the same letters as "/Sys". The root "/" covers every path, and an empty list covers none.
TEST(ProjectFileSystemPathTest, ProtectedRootsFollowTheCaseRule) {
    const PathsOnly insensitive(false, {"/Sys"});
    for (const char* path : {"/sys", "/SYS/lib/", "/sys/x"}) {
        EXPECT_TRUE(insensitive.isUnderProtectedRoot(path)) << path;
    }
    EXPECT_FALSE(insensitive.isUnderProtectedRoot("/system"));
    EXPECT_FALSE(PathsOnly(true, {"/Sys"}).isUnderProtectedRoot("/sys"));
    EXPECT_TRUE(PathsOnly(true, {"/"}).isUnderProtectedRoot("/any/path"));
    EXPECT_FALSE(PathsOnly(true, {}).isUnderProtectedRoot("/any/path"));
}

// A path at or under from has that part replaced by to; for one outside it the result is empty.
TEST(ProjectFileSystemPathTest, RebasedMovesWholeComponentsOnly) {
    const PathsOnly insensitive(false, {});
    const PathsOnly sensitive(true, {});
    struct Case {
        std::string path, from, to;
        std::optional<std::string> insensitive, sensitive;
    };
    // "/a/b/c" moved from "/a/b" to "/x" keeps its rest "/c" and becomes "/x/c", while "/a/bc" is
    // no child of "/a/b". Trailing slashes are dropped, and a target of "/" adds no second slash:
    // "/b", not "//b". Where only letter case differs, the case-sensitive system finds no match,
    // and the rest keeps its own case.
    const Case cases[] = {
        {"/a/b/c", "/a/b", "/x", "/x/c", "/x/c"},
        {"/a/b", "/a/b", "/x/", "/x", "/x"},
        {"/a/bc", "/a/b", "/x", std::nullopt, std::nullopt},
        {"/a", "/", "/x", "/x/a", "/x/a"},
        {"/A/B/File", "/a/b", "/z", "/z/File", std::nullopt},
        {"/a/b/", "/a/b", "/a/b", "/a/b", "/a/b"},
        {"/A/B/File", "/a/b", "/", "/File", std::nullopt},
        {"/a/b", "/a", "/", "/b", "/b"},
        {"/a", "/a/b", "/x", std::nullopt, std::nullopt},
        // Outside ASCII: canonically equivalent spellings are one folder, and the rest keeps its own.
        {"/caf\u00E9/N\u00F6tes", "/cafe\u0301", "/x", "/x/N\u00F6tes", "/x/N\u00F6tes"},
        {"/CAF\u00C9/n", "/caf\u00E9", "/x", "/x/n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " from " + c.from);
        EXPECT_EQ(insensitive.rebased(c.path, c.from, c.to), c.insensitive);
        EXPECT_EQ(sensitive.rebased(c.path, c.from, c.to), c.sensitive);
    }
    EXPECT_TRUE(insensitive.isAtOrUnder("/A/B", "/a/b"));
    EXPECT_FALSE(sensitive.isAtOrUnder("/A/B", "/a/b"));
}

// Unlike isUnderProtectedRoot, isProtected takes no account of the case rule, even though this
// file system ignores case.
TEST(ProjectFileSystemPathTest, ProtectionHomeAndAbbreviation) {
    const PathsOnly fs(false, {"/home/me/.claude"});
    EXPECT_TRUE(fs.isProtected("/home/me/.claude"));
    EXPECT_TRUE(fs.isProtected("/home/me/.claude/x"));
    EXPECT_FALSE(fs.isProtected("/home/me/.claudette"));
    EXPECT_FALSE(fs.isProtected("/home/me/.CLAUDE/x"));  // an exact text comparison

    // The opposite direction to isProtected: true for a protected root and for each folder above
    // it, since acting on such a folder would take in the root.
    for (const char* path : {"/home/me", "/", "/home", "/home/me/.claude"}) {
        EXPECT_TRUE(fs.holdsProtected(path)) << path;
    }
    EXPECT_FALSE(fs.holdsProtected("/home/me/work"));

    EXPECT_TRUE(fs.isHomeOrAbove("/"));
    EXPECT_TRUE(fs.isHomeOrAbove("/home"));
    EXPECT_TRUE(fs.isHomeOrAbove("/home/me"));
    EXPECT_FALSE(fs.isHomeOrAbove("/home/me/x"));

    EXPECT_EQ(fs.abbreviated("/home/me"), "~");
    EXPECT_EQ(fs.abbreviated("/home/me/a/b"), "~/a/b");
    // Shares its first letters with the home folder but is a different component, so it stays as
    // it is.
    EXPECT_EQ(fs.abbreviated("/home/meow"), "/home/meow");

    const MachineID box = *MachineID::fromRawValue("box");
    // The key pairs the path with the file system's machine, so the same path on two machines
    // gives two keys.
    EXPECT_EQ(PathsOnly(true, {}, box).keyForResolved("/x"), (FileKey{box, "/x"}));
    EXPECT_EQ(fs.keyForResolved("/x"), (FileKey{std::nullopt, "/x"}));
}

// Hands back the move it was asked for instead of refusing, which makes the destination worked out
// by renameEntry visible.
class MoveRecorder final : public PathsOnly {
public:
    MoveRecorder() : PathsOnly(true, {}) {}
    FileMove moveEntry(const std::string& path, const std::string& destination) const override {
        return FileMove{path, destination};
    }
};

TEST(ProjectFileSystemPathTest, RenameStaysInTheEntrysFolder) {
    const MoveRecorder fs;
    // The trailing slash doesn't count as a component: the folder of "/dir/a/" is "/dir", not
    // "/dir/a".
    EXPECT_EQ(fs.renameEntry("/dir/a/", "b").destination, "/dir/b");
    EXPECT_EQ(fs.renameEntry("/a", "b").destination, "/b");
}

TEST(ProjectFileSystemPathTest, DefaultsRefuseAndFileEventsWatchParentFoldersOnce) {
    const PathsOnly fs(true, {});
    // Returns the text of the refusal. A call that goes through gives "nothing thrown" instead, so
    // the comparison fails with a readable message.
    const auto refusal = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const ProjectFileError& error) {
            EXPECT_EQ(error.kind(), ProjectFileError::Kind::refused);
            return error.text();
        }
        return "nothing thrown";
    };
    EXPECT_EQ(refusal([&] { fs.createFolder("/a"); }), "folders can't be made here");
    EXPECT_EQ(refusal([&] { fs.moveEntry("/a", "/b"); }), "nothing can be moved here");
    EXPECT_EQ(refusal([&] { fs.removeEntry("/a"); }), "nothing can be removed here");
    EXPECT_EQ(refusal([&] { fs.copyIn("/a", "/b", false, {}); }), "nothing can be copied here");
    EXPECT_EQ(refusal([&] { fs.copyIn(nullptr, "/a", "/b", false, {}); }), "nothing can be copied here");
    // The rename goes through moveEntry; a name that is no plain name never gets there.
    EXPECT_EQ(refusal([&] { fs.renameEntry("/dir/a", "x/y"); }), "\"x/y\" can't be used as a name");
    // Contains no slash, yet it would lead out of the folder.
    EXPECT_EQ(refusal([&] { fs.renameEntry("/dir/a", ".."); }), "\"..\" can't be used as a name");

    // The parents are "." for a bare name, "/" for "/top.txt" and "/d" for the other three, which
    // share a single watch.
    fs.eventsFiles({"name.txt", "/top.txt", "/d/a", "/d/b/", "/d/c"});
    fs.eventsFiles({});
    ASSERT_EQ(fs.watched.size(), 2u);
    EXPECT_EQ(fs.watched[0], (std::vector<std::string>{".", "/", "/d"}));
    EXPECT_TRUE(fs.watched[1].empty());
}

}  // namespace
}  // namespace kestrow
