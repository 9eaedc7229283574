/*
 * Checks the reading side of LocalProjectFileSystem: listings, stats, bounded reads and peeks,
 * resolved paths, project listings and change events. Most tests build a small tree in a TempDir,
 * ask a file system from plainFileSystem about it and compare the answers, with thrown errors
 * fetched through errorOf. Questions of permission run inside runAsNobody, whose callback returns
 * 0 or a number that tells which check failed. The event tests drive a scripted watcher by hand,
 * except the last, which waits for a real change on disk.
 */
#include "KestrowCore/Files/LocalProjectFileSystem.h"

#include "KestrowCore/System/SystemFileWatcher.h"
#include "tests/KestrowCore/System/StreamCollector.h"
#include "tests/support/ProjectFileErrors.h"
#include "tests/support/RunAsNobody.h"
#include "tests/support/TempDir.h"
#include "tests/support/ScriptedWatcher.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using Kind = FileStat::Kind;

// Has no lister and no protected folders, and its home is a path the tests put nothing under, so
// the answers depend on the path asked about. Without a watcher its event streams end at once.
LocalProjectFileSystem plainFileSystem(std::shared_ptr<FileSystemWatching> watcher = nullptr) {
    return LocalProjectFileSystem({}, std::move(watcher), {}, "/home/nobody-here", false);
}

using testing::errorOf;

// Keeps the order of the listing, so comparing the result checks the order as well as the names.
std::vector<std::string> namesOf(const FolderListing& listing) {
    std::vector<std::string> names;
    for (const FolderListing::Entry& entry : listing.entries) {
        names.push_back(entry.name);
    }
    return names;
}

TEST(LocalProjectFileSystemReadingTest, ListsFoldersFirstInTheFileBrowsersOrder) {
    testing::TempDir dir;
    dir.write("p/item10.txt", "x");
    dir.write("p/item2.txt", "x");
    dir.write("p/Beta.txt", "x");
    dir.makeFolder("p/zeta");
    dir.makeFolder("p/.git");
    dir.write("p/.env", "x");
    // A leftover staging file. It is missing from both expected lists below, so even a listing
    // that shows hidden entries leaves it out.
    dir.write("p/.kestrow-save-0123456789abcdef0123456789abcdef.part", "staged");
    // A link to a folder is sorted among the folders, while the broken link made next is sorted
    // among the files.
    fs::create_directory_symlink(dir / "p/zeta", dir / "p/alpha-link");
    fs::create_symlink(dir / "p/gone", dir / "p/broken");
    const LocalProjectFileSystem files = plainFileSystem();

    // The slash at the end of the asked path must not be doubled in the paths of the entries,
    // which the check on zeta's path shows.
    const FolderListing listing = files.list((dir / "p/").string(), false);
    // Runs of digits compare as numbers: item2 comes before item10, though plain text order would
    // put item10 first.
    EXPECT_EQ(namesOf(listing), (std::vector<std::string>{"alpha-link", "zeta", "Beta.txt", "broken", "item2.txt",
                                                           "item10.txt"}));
    EXPECT_TRUE(listing.isComplete);
    EXPECT_TRUE(listing.isWritable);
    EXPECT_EQ(listing.entries[1].path, (dir / "p/zeta").string());
    EXPECT_EQ(listing.entries[3].stat.kind, Kind::brokenLink);
    // There is no file at the end of a broken link, so it has no resolved path.
    EXPECT_EQ(listing.entries[3].resolvedPath, std::nullopt);
    EXPECT_EQ(namesOf(files.list((dir / "p").string(), true)),
              (std::vector<std::string>{"alpha-link", "zeta", ".env", "Beta.txt", "broken", "item2.txt", "item10.txt"}));

    // Listed through a link: the paths as asked, the resolved paths in the real folder.
    fs::create_directory_symlink(dir / "p", dir / "via");
    const FolderListing linked = files.list((dir / "via").string(), false);
    EXPECT_EQ(linked.entries[1].path, (dir / "via/zeta").string());
    EXPECT_EQ(linked.entries[1].resolvedPath, (dir / "p/zeta").string());

    // The root already ends in a slash, so an entry's path must be "/name" and not "//name".
    const FolderListing root = files.list("/", false);
    ASSERT_FALSE(root.entries.empty());
    EXPECT_EQ(root.entries.front().path, "/" + root.entries.front().name);

    EXPECT_EQ(errorOf([&] { files.list((dir / "nothing").string(), false); }),
              ProjectFileError::failed("No such file or directory"));
}

// A folder large enough to be looked at by several threads: every entry, wherever it falls among
// them, gets its own kind, size and writability, and the order is the one a small folder gets.
TEST(LocalProjectFileSystemReadingTest, ALargeFolderGivesEachEntryItsOwnStat) {
    // This folder and the big one get mode 0755 so that the user the listing runs as can enter and
    // read them.
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path big = dir.makeFolder("big");
    ::chmod(big.c_str(), 0755);
    constexpr int files = 3000;
    for (int index = 0; index < files; ++index) {
        // Sizes cycle through 0 to 6 and every fifth file is closed to other users for writing, so
        // a stat given to a neighbour shows up. File10 has 3 bytes and is not writable, File11 has
        // 4 bytes and is.
        const fs::path file = dir.write("big/File" + std::to_string(index), std::string(std::size_t(index % 7), 'x'));
        ::chmod(file.c_str(), index % 5 == 0 ? 0644 : 0666);
    }
    // Mixed letter case and numbers of different length: plain byte order would put D500 first and
    // d2999 last, but the expected order is 1, 500, 2999.
    for (const char* folder : {"d1", "D500", "d2999"}) dir.makeFolder(fs::path("big") / folder);
    fs::create_directory_symlink(big / "d1", big / "to-d1");

    const int code = testing::runAsNobody([&] {
        const FolderListing listing = plainFileSystem().list(big.string(), false);
        // 3000 files, three folders and the link to a folder make 3004 entries.
        if (listing.entries.size() != files + 4) return 1;
        std::vector<std::string> folders;
        for (std::size_t at = 0; at < 4; ++at) folders.push_back(listing.entries[at].name);
        if (folders != std::vector<std::string>{"d1", "D500", "d2999", "to-d1"}) return 2;
        for (std::size_t at = 4; at < listing.entries.size(); ++at) {
            const FolderListing::Entry& entry = listing.entries[at];
            // Skips the four letters of "File". The four folders come first, so the file numbered
            // N must stand at place N + 4, File10 at 14 for example.
            const int index = std::stoi(entry.name.substr(4));
            if (index != int(at) - 4) return 3;  // by number: File2 before File10
            if (entry.stat.kind != Kind::file || entry.stat.size != index % 7) return 4;
            if (entry.stat.isWritable != (index % 5 != 0)) return 5;
        }
        return 0;
    });
    EXPECT_EQ(code, 0) << "1: count, 2: folders first, 3: order, 4: kind or size, 5: writability";
}

TEST(LocalProjectFileSystemReadingTest, StatsFollowLinksAndKnowBrokenOnes) {
    testing::TempDir dir;
    // Mode 04644 is 0644 with the set-user-ID bit, so the check on permissions shows that the bits
    // above the usual nine are kept.
    const fs::path file = dir.write("f.txt", "hello");
    ::chmod(file.c_str(), 04644);
    fs::create_symlink("f.txt", dir / "link");
    fs::create_symlink("missing", dir / "dangling");
    const LocalProjectFileSystem files = plainFileSystem();

    const std::optional<FileStat> plain = files.stat(file.string());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->kind, Kind::file);
    EXPECT_EQ(plain->size, 5);
    EXPECT_EQ(plain->permissions, 04644);
    EXPECT_EQ(plain->linkTarget, std::nullopt);
    EXPECT_EQ(plain->linkCount, 1);

    const std::optional<FileStat> linked = files.stat((dir / "link").string());
    // The target is the text stored in the link, not a full path, while the inode is that of the
    // file the link leads to.
    EXPECT_EQ(linked->linkTarget, "f.txt");
    EXPECT_EQ(linked->inode, plain->inode);

    const std::optional<FileStat> broken = files.stat((dir / "dangling").string());
    EXPECT_EQ(broken->kind, Kind::brokenLink);
    EXPECT_EQ(broken->linkTarget, "missing");
    EXPECT_FALSE(broken->isWritable);

    // A path that leads nowhere gives an empty result and not an error. The same holds below for a
    // path that runs through a file, and for "folder", which was never made.
    EXPECT_EQ(files.stat((dir / "none").string()), std::nullopt);
    EXPECT_EQ(files.stat((file / "below").string()), std::nullopt);  // a file on the way
    EXPECT_EQ(files.stat((dir / "folder").string()), std::nullopt);
}

TEST(LocalProjectFileSystemReadingTest, ReadsWithinTheLimitAndStopsOneBytePastIt) {
    testing::TempDir dir;
    const std::string text(9000, 'a');
    const fs::path file = dir.write("big.txt", text);
    const LocalProjectFileSystem files = plainFileSystem();

    // The limit is inclusive: 9000 bytes read with a limit of 9000 are complete. With 8999 the
    // file is one byte too long, and only its first 8000 bytes come back, as many as peek gives.
    const std::optional<FileReading> whole = files.read(file.string(), 9000);
    ASSERT_TRUE(whole);
    EXPECT_TRUE(whole->isComplete);
    EXPECT_EQ(whole->data.size(), 9000u);
    const std::optional<FileReading> head = files.read(file.string(), 8999);
    EXPECT_FALSE(head->isComplete);
    EXPECT_EQ(head->data.size(), 8000u);

    // A file whose stat says nothing of its length is read to the limit and one byte more.
    const std::optional<FileReading> endless = files.read("/proc/self/status", 10);
    // Files under /proc report a size of 0, so a reader that believed the stat would return
    // nothing and call it complete.
    ASSERT_TRUE(endless);
    EXPECT_FALSE(endless->isComplete);

    // An empty file gives a reading without bytes, which callers can tell from the empty optional
    // that a missing file or a dangling link gives.
    EXPECT_EQ(files.read(dir.write("empty", "").string(), 10)->data, Bytes());
    EXPECT_EQ(files.read((dir / "none").string(), 10), std::nullopt);
    fs::create_symlink("none", dir / "dangling");
    EXPECT_EQ(files.read((dir / "dangling").string(), 10), std::nullopt);
    EXPECT_EQ(errorOf([&] { files.read(dir.path().string(), 10); }), ProjectFileError::notRegularFile());

    const std::optional<FilePeek> peek = files.peek(file.string());
    EXPECT_EQ(peek->head.size(), 8000u);
    // Peeking at a folder gives an empty head, whereas reading one throws notRegularFile.
    EXPECT_EQ(files.peek(dir.path().string())->head, Bytes());

    // A link is followed even when its target is missing, and a path with missing parts comes back
    // as it was asked.
    EXPECT_EQ(files.resolve((dir / "dangling").string()), (dir / "none").string());
    EXPECT_EQ(files.resolve((dir / "x/y/z").string()), (dir / "x/y/z").string());
}

TEST(LocalProjectFileSystemReadingTest, AFileThatCannotBeOpenedIsAFailureNotEmptyText) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path secret = dir.write("secret.txt", "hidden");
    ::chmod(secret.c_str(), 0600);
    // Root may read a file whatever its mode, so the refusal can only be seen when the calls run
    // as another user.
    const int code = testing::runAsNobody([&] {
        const LocalProjectFileSystem files = plainFileSystem();
        const ProjectFileError peek = errorOf([&] { files.peek(secret.string()); });
        const ProjectFileError read = errorOf([&] { files.read(secret.string(), 100); });
        return peek == ProjectFileError::failed("it cannot be read") && read == ProjectFileError::failed("it cannot be read")
                   ? 0
                   : 1;
    });
    EXPECT_EQ(code, 0);
}

// What the editor opens read-only: a file another user owns and alone may write is read whole
// but not writable for this user; one anybody may write is.
TEST(LocalProjectFileSystemReadingTest, AFileOnlyItsOwnerMayWriteIsReadAsNotWritable) {
    testing::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path owners = dir.write("owners.txt", "mine");
    const fs::path shared = dir.write("shared.txt", "ours");
    ::chmod(owners.c_str(), 0644);
    ::chmod(shared.c_str(), 0666);
    // The results are 1 when the owner's file is missing, cut or called writable, 2 when the
    // shared one is missing or called not writable, and 3 when the bytes differ.
    const int code = testing::runAsNobody([&] {
        const LocalProjectFileSystem files = plainFileSystem();
        const auto owned = files.read(owners.string(), 100);
        const auto open = files.read(shared.string(), 100);
        if (!owned || !owned->isComplete || owned->stat.isWritable) return 1;
        if (!open || !open->stat.isWritable) return 2;
        return std::string(owned->data.begin(), owned->data.end()) == "mine" ? 0 : 3;
    });
    EXPECT_EQ(code, 0);
}

TEST(LocalProjectFileSystemReadingTest, ProjectListingsComeFromTheLister) {
    // Without a lister the answer is an empty listing, not an error.
    EXPECT_EQ(plainFileSystem().listProject("/x", true), ProjectFileListing());
    // This lister puts its own arguments into the listing, so the comparison below shows what it
    // was called with.
    const LocalProjectFileSystem files(
        [](const fs::path& folder, bool hidden) {
            return ProjectFileListing{{folder.string(), hidden ? "hidden" : "shown"}, false, "cut"};
        },
        nullptr, {}, "/home/x", false);
    // The lister is handed the folder with a slash added, "/p" becoming "/p/", and what it returns
    // is passed on unchanged.
    EXPECT_EQ(files.listProject("/p", true), (ProjectFileListing{{"/p/", "hidden"}, false, "cut"}));
}

TEST(LocalProjectFileSystemEventsTest, TranslatesEveryDeliveryAndExcludesHeavyFoldersOfTheFirstTwoRoots) {
    EXPECT_EQ(plainFileSystem().eventsUnder({"/a"}).next(), std::nullopt);
    const auto watcher = std::make_shared<testing::ScriptedWatcher>();
    const LocalProjectFileSystem files = plainFileSystem(watcher);
    // With no roots there is nothing to watch, so the stream ends at once although there is a
    // watcher.
    EXPECT_EQ(files.eventsUnder({}).next(), std::nullopt);

    testing::StreamCollector<ProjectFileEvent> events(files.eventsUnder({"/one", "/two/", "/three"}));
    // The eight excluded folders begin under /one and end under /two. The slash that one root has
    // and the other lacks makes no difference to their form.
    ASSERT_EQ(watcher->excluding(0).size(), 8u);
    EXPECT_EQ(watcher->excluding(0)[0], fs::path("/one/.git/"));
    EXPECT_EQ(watcher->excluding(0)[7], fs::path("/two/DerivedData/"));

    const Date date = Date{} + std::chrono::seconds(7);
    // The same path appears twice with different flags, so a translation that merged or reordered
    // changes would fail the comparison.
    watcher->yield(FileWatchChanges{{{"/one/a b", date, FileChangeFlags::mustRescan},
                                          {"/one/ü", date, {}},
                                          {"/one/a b", date, {}}}});
    watcher->yield(FileWatchFailed{"it broke"});
    // A delivery without changes still arrives as an event of its own.
    watcher->yield(FileWatchChanges{});
    // Events may reach the collector after yield has returned, so the test waits for all three.
    // Being an ASSERT, it also keeps the indexing below within bounds.
    ASSERT_TRUE(events.waitUntil([](const auto& got) { return got.size() == 3; }));
    const std::vector<ProjectFileEvent> got = events.elements();
    EXPECT_EQ(got[0], ProjectFileEvent(ProjectFileChanges{{{"/one/a b", date, FileChangeFlags::mustRescan},
                                                          {"/one/ü", date, {}},
                                                          {"/one/a b", date, {}}}}));
    EXPECT_EQ(got[1], ProjectFileEvent(ProjectFileWatchFailed{"it broke"}));
    EXPECT_EQ(got[2], ProjectFileEvent(ProjectFileChanges{}));

    // The consumer's end ends the watch.
    events.stop();
    // Either sign is enough: the watch is marked as ended, or the watcher no longer takes a change
    // for it.
    EXPECT_TRUE(watcher->isWatchEnded(0) || !watcher->yield(FileWatchChanges{}));
}

TEST(LocalProjectFileSystemEventsTest, FollowsRealChangesThroughInotify) {
    testing::TempDir dir;
    dir.makeFolder("watched");
    const LocalProjectFileSystem files = plainFileSystem(std::make_shared<SystemFileWatcher>(seconds(0.05)));
    // The collector is made before the file is written, because a change made before the watch
    // began would not be reported. The file itself need not exist yet.
    testing::StreamCollector<ProjectFileEvent> events(files.eventsFiles({(dir / "watched/notes.md").string()}));
    const std::string expected = (dir / "watched/notes.md").string();
    dir.write("watched/notes.md", "changed");
    // One write can give several inotify events in one or more deliveries, so this looks for the
    // path in everything received so far and does not expect an exact list.
    EXPECT_TRUE(events.waitUntil([&](const std::vector<ProjectFileEvent>& got) {
        for (const ProjectFileEvent& event : got) {
            if (const auto* changes = std::get_if<ProjectFileChanges>(&event)) {
                for (const ProjectFileChange& change : changes->changes) {
                    if (change.path == expected) {
                        return true;
                    }
                }
            }
        }
        return false;
    }));
}

}  // namespace
}  // namespace kestrow
