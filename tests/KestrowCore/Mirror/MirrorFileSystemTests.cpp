/*
 * Checks the answers a mirror's file system gives from its state table, and how its watcher and
 * signal pass news on. Mirrored fills a table by hand with one entry for each case, and its
 * helpers turn an answer or a thrown error into a short text, so one list of expected strings
 * covers both. The watcher and signal tests open their streams first, then announce or fire, and
 * read the streams last, because next waits when nothing is held.
 */
#include "KestrowCore/Mirror/MirrorFileSystem.h"
#include "KestrowCore/Mirror/MirrorFiles.h"
#include "KestrowCore/Mirror/MirrorPath.h"
#include "KestrowCore/Mirror/MirrorWatcher.h"
#include "KestrowCore/System/SystemError.h"
#include "KestrowModel/MirrorError.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

namespace kestrow {
namespace {

using Entry = MirrorState::Entry;
using Paths = std::vector<std::filesystem::path>;

// What an operation answered: its value's text, or the error it threw.
std::string outcome(const std::function<std::string()>& body) {
    try {
        return body();
    } catch (const MirrorError& error) {
        return std::string(error.kind() == MirrorError::Kind::pending ? "pending " : "notMirrored ") + error.path();
    } catch (const MirrorFileSystemError& error) {
        return "notListed " + error.path();
    } catch (const SystemError& error) {
        return error.operation() + " " + std::to_string(error.code());
    }
}

struct Mirrored {
    testing::TempDir dir{"mirror-fs"};
    std::shared_ptr<MirrorTable> table;
    // Starts without a table because the state has to be filled first; the constructor then
    // replaces it.
    MirrorFileSystem files{nullptr};

    // With listed false the same files and copies are in the state, but neither listing flag is
    // set, so a difference in the answers comes from the flags alone.
    explicit Mirrored(bool listed = true) {
        MirrorState state = MirrorState::fresh("m1");
        state.roots = {{"claude", "/h/.claude", {{"projects", 2, "*.jsonl", "appendOnly"}, {".", 1, "*.json", "small"}}}};
        state.retiredRoots = {{"codex", "/h/.codex", {{"sessions", 1, "*", "appendOnly"}}}};
        state.hasCompleteListing = listed;
        state.listedSinceLoad = listed;
        state.executables["/usr/bin/claude"] = {5, 100, 10};
        // A folder with no files under it cannot be inferred from file paths, so it is recorded by
        // name. That is how an empty folder differs from an unknown one.
        state.existingFolders = {"/h/.claude/projects/empty"};
        state.deniedFolders = {"/h/.claude/projects/locked"};
        // The copy file holds 10,000 bytes while the state records 4,096, so a test can see which
        // of the two an answer comes from.
        state.files["/h/.claude/projects/p/a.jsonl"] = copied("/h/.claude/projects/p/a.jsonl", std::string(10'000, 'a'), 4096);
        // Listed on the machine but not copied yet, which has to read as pending and not as
        // missing.
        state.files["/h/.claude/projects/p/b.jsonl"] = Entry{.kind = "appendOnly", .listed = MirrorState::Stat{2, 9, 1}};
        // The text of this entry is in the state itself and no copy file is written for it, so its
        // reads cannot come from disk.
        state.files["/h/.claude/settings.json"] = Entry{.kind = "small", .listed = MirrorState::Stat{3, 5, 1},
                                                        .copy = MirrorState::Copy{5, 3, 1, 9, std::nullopt}, .small = "hello"};
        // Has a copy, but lies under a retired root, so listing its folder is still pending.
        state.files["/h/.codex/sessions/old"] = copied("/h/.codex/sessions/old", "x", 1);
        table = std::make_shared<MirrorTable>(dir / "mirror", state);
        files = MirrorFileSystem(table);
    }
    // Also writes the copy file under the mirror's folder, so the entry it returns has real bytes
    // behind it. The 77 comes back as the inode in stat.
    Entry copied(const std::string& path, const std::string& text, std::int64_t bytes) const {
        MirrorFiles::write(bytesOf(text), dir / "mirror" / MirrorPath::copyName(path), 0, true);
        return Entry{.kind = "appendOnly", .listed = MirrorState::Stat{1, 10'000, 1},
                     .copy = MirrorState::Copy{bytes, 1, 1700000000.5, 77, std::nullopt}};
    }
    // Puts a space after each child, so an empty folder gives an empty text, which no error does.
    std::string list(const std::string& folder) const {
        return outcome([&] {
            std::string text;
            for (const auto& child : files.contentsOfDirectory(folder)) text += child.string() + " ";
            return text;
        });
    }
    std::string stat(const std::string& path) const {
        return outcome([&] {
            const auto metadata = files.metadata(path);
            if (!metadata) return std::string("none");
            return std::to_string(metadata->inode) + ":" + std::to_string(metadata->size);
        });
    }
    // A negative upTo selects the whole-file read. Zero is a real length and has to reach the
    // ranged read, which then gives nothing.
    std::string read(const std::string& path, std::uint64_t from = 0, std::int64_t upTo = -1) const {
        return outcome([&] { return stringOf(upTo < 0 ? files.read(path) : files.read(path, from, upTo)); });
    }
};

TEST(MirrorFileSystemTests, AnswersFromTheTableWithTheMachinesOwnPaths) {
    const Mirrored mirrored;
    // Folders come back with a trailing slash, and a path with ".." is resolved before the lookup.
    // Inside a mirrored root a folder absent from a complete listing is notListed, a denied one is
    // pending because its contents are unknown, and a path outside the roots is notMirrored.
    const std::vector<std::pair<std::string, std::string>> listings{
        {"/h/.claude", "/h/.claude/projects/ /h/.claude/settings.json "},
        {"/h/.claude/projects", "/h/.claude/projects/empty/ /h/.claude/projects/locked/ /h/.claude/projects/p/ "},
        {"/h/.claude/projects/p/../p/", "/h/.claude/projects/p/a.jsonl /h/.claude/projects/p/b.jsonl "},
        {"/h/.claude/projects/empty", ""},
        {"/h/.claude/projects/other", "notListed /h/.claude/projects/other"},
        {"/h/.claude/projects/locked", "pending /h/.claude/projects/locked"},
        {"/h/.codex/sessions", "pending /h/.codex/sessions"},
        {"/etc", "notMirrored /etc"},
    };
    for (const auto& [folder, expected] : listings) EXPECT_EQ(mirrored.list(folder), expected) << folder;

    // Unlike a listing, stat answers none for a path outside the roots instead of throwing, except
    // for the recorded executables. A file below the denied folder is pending, since it may exist.
    // Known folders have no numbers of their own and give 0:0.
    const std::vector<std::pair<std::string, std::string>> stats{
        {"/h/.claude/projects/p/a.jsonl", "77:4096"},
        {"/h/.claude/projects/p/b.jsonl", "pending /h/.claude/projects/p/b.jsonl"},
        {"/h/.claude/projects/p/gone.jsonl", "none"},
        {"/h/.claude/projects/locked/x.jsonl", "pending /h/.claude/projects/locked/x.jsonl"},
        {"/h/.claude/settings.json", "9:5"},
        {"/h/.claude/projects", "0:0"},
        {"/h/.claude/projects/other", "none"},
        {"/etc/passwd", "none"},
        {"/usr/bin/claude", "5:100"},
    };
    for (const auto& [path, expected] : stats) EXPECT_EQ(mirrored.stat(path), expected) << path;

    // The range ends at 5,000, past the 4,096 bytes in the state. All 1,000 bytes come back, so
    // the ranged read is not cut at the recorded size.
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/a.jsonl", 4000, 1000).size(), 1000u) << "reads what the copy file holds";
    EXPECT_EQ(mirrored.read("/h/.claude/settings.json"), "hello");
    // The third argument is a length, not an end: from offset 3 of "hello" there are two bytes
    // left, and from offset 5 none, which is an empty answer and not an error.
    EXPECT_EQ(mirrored.read("/h/.claude/settings.json", 3, 100), "lo");
    EXPECT_EQ(mirrored.read("/h/.claude/settings.json", 5, 100), "");
    EXPECT_EQ(mirrored.read("/h/.claude/settings.json", 0, 0), "");
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/b.jsonl"), "pending /h/.claude/projects/p/b.jsonl");
    // This name fits the projects pattern and the listing is complete, so its absence is certain
    // and the read fails as on a real disk. notes.txt fits no pattern, so the mirror cannot say
    // whether it exists.
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/gone.jsonl"), "read 2");
    EXPECT_EQ(mirrored.read("/h/.claude/notes.txt"), "notMirrored /h/.claude/notes.txt");
    // The state still records the copy after its file is gone. The read has to say pending, as
    // ENOENT would claim that the machine's file is missing.
    std::filesystem::remove(mirrored.dir / "mirror" / MirrorPath::copyName("/h/.claude/projects/p/a.jsonl"));
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/a.jsonl"), "pending /h/.claude/projects/p/a.jsonl");
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/a.jsonl", 0, 5), "pending /h/.claude/projects/p/a.jsonl");
}

TEST(MirrorFileSystemTests, BeforeAListingEverythingButTheExecutablesIsPending) {
    const Mirrored mirrored(false);
    EXPECT_EQ(mirrored.list("/h/.claude"), "pending /h/.claude");
    EXPECT_EQ(mirrored.stat("/h/.claude/projects/p/a.jsonl"), "pending /h/.claude/projects/p/a.jsonl");
    EXPECT_EQ(mirrored.read("/h/.claude/settings.json"), "pending /h/.claude/settings.json");
    // The doubled slash is resolved first, and executables are answered without any listing.
    EXPECT_EQ(mirrored.stat("/usr//bin/claude"), "5:100");
    // Loaded but not listed since: a file missing from the state may still be there.
    mirrored.table->update([](MirrorState& state) { state.hasCompleteListing = true; });
    // listedSinceLoad is still false, so the two paths that gave "read 2" and notListed in the
    // test above are pending here.
    EXPECT_EQ(mirrored.read("/h/.claude/projects/p/gone.jsonl"), "pending /h/.claude/projects/p/gone.jsonl");
    EXPECT_EQ(mirrored.list("/h/.claude/projects/other"), "pending /h/.claude/projects/other");
}

TEST(MirrorWatcherTests, AnnouncementsReachTheSubscribersWhoseFoldersHoldThem) {
    auto watcher = MirrorWatcher::make();
    auto everything = watcher->changes({"/"});
    auto ab = watcher->changes({"/a", "/b"});
    auto narrow = watcher->changes({"/a/b"});
    auto events = watcher->events({"/h"}, {"/h/tmp"});
    const Date date = dateFromSecondsSince1970(100);
    watcher->announce({}, date);
    // Given out of order to show that subscribers receive the paths sorted. "/a/b" also reaches
    // the subscriber to that very folder, so a folder counts as holding itself.
    watcher->announce({"/b/2", "/a/1", "/b/1", "/a/bc/x", "/a/b"}, date);
    watcher->announce({"/h/tmp", "/h/tmp/x", "/h/x", "/h/y"}, date);

    // Takes exactly count changes, because a further next would wait for an announcement that
    // never comes.
    const auto drain = [](Stream<FileChange>& stream, std::size_t count) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < count; ++i) {
            const auto change = stream.next();
            EXPECT_EQ(change->date, dateFromSecondsSince1970(100));
            EXPECT_TRUE(change->flags.isEmpty());
            paths.push_back(change->url.string());
        }
        return paths;
    };
    EXPECT_EQ(drain(ab, 5), (std::vector<std::string>{"/a/1", "/a/b", "/a/bc/x", "/b/1", "/b/2"}));
    EXPECT_EQ(drain(narrow, 1), std::vector<std::string>{"/a/b"});
    // Five paths from the second announcement and four from the third; the empty one adds nothing.
    EXPECT_EQ(drain(everything, 9).size(), 9u);
    // The first batch is already the one for /h, since the earlier paths lie outside it. Of its
    // four paths, "/h/tmp" and "/h/tmp/x" fall under the excluded folder.
    const auto batch = std::get<FileWatchChanges>(*events.next());
    ASSERT_EQ(batch.changes.size(), 2u);
    EXPECT_EQ(batch.changes[0].url, "/h/x");
    EXPECT_EQ(batch.changes[1].url, "/h/y");

    EXPECT_EQ(watcher->subscriberCount(), 4u);
    // Assigning an empty stream destroys the old one, and that alone ends its subscription.
    narrow = Stream<FileChange>();
    EXPECT_EQ(watcher->subscriberCount(), 3u);
}

TEST(MirrorWatcherTests, ASignalKeepsTheNewestEightForEachListener) {
    auto signal = MirrorSignal::make();
    // Fired before anyone listens, so no stream may hold it.
    signal->fire();
    auto listener = signal->stream();
    for (int i = 0; i < 10; ++i) signal->fire();
    auto late = signal->stream();
    // Without the signal its listeners' streams end after what they hold.
    signal.reset();
    // Reads until the stream ends. The signal has to be gone by then, or next would wait after the
    // last held item.
    const auto count = [](Stream<std::monostate>& stream) {
        int heard = 0;
        while (stream.next()) ++heard;
        return heard;
    };
    // Of the ten fires after it joined, the listener holds eight. The late one joined after them
    // all and hears none.
    EXPECT_EQ(count(listener), 8);
    EXPECT_EQ(count(late), 0);
}

}  // namespace
}  // namespace kestrow
