/*
 * Drives the writer that puts fetched bytes into local copies and keeps each path's table entry in
 * step with its file. A test seeds an entry, and often a copy on disk, hands the writer a chunk
 * with the plan it was fetched under, and compares the entry, the file, the log and the changed
 * paths. A chunk has to fit both its plan and what the entry records, and unusable ones are
 * counted against the current listing. Save requests are only collected, and the wall clock stands
 * still at 1000.4.
 */
#include "KestrowCore/Mirror/MirrorFiles.h"
#include "KestrowCore/Mirror/MirrorWriter.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace kestrow {
namespace {

using Entry = MirrorState::Entry;
using Stat = MirrorState::Stat;

struct Writing {
    testing::TempDir dir{"mirror-writer"};
    std::shared_ptr<MirrorTable> table;
    // The writer's callback reaches this through `this`, so a Writing must stay where it was
    // built.
    std::vector<MirrorSaveUrgency> saves;
    std::unique_ptr<MirrorWriter> writer;

    explicit Writing(bool caseSensitive = true, double latest = 0) {
        MirrorState state = MirrorState::fresh("m1");
        // Under these patterns "/r/p/a.jsonl" is append-only, "/r/settings.json" is small and
        // "/r/other.txt" belongs to neither.
        state.roots = {{"claude", "/r", {{"p", 1, "*.jsonl", "appendOnly"}, {".", 1, "*.json", "small"}}}};
        table = std::make_shared<MirrorTable>(dir / "mirror", state);
        writer = std::make_unique<MirrorWriter>(MirrorWriter::Configuration{
            "m1", table, caseSensitive, [this](MirrorSaveUrgency urgency) { saves.push_back(urgency); },
            [] { return 1000.4; }, latest});
    }
    void set(const std::string& path, Entry entry) {
        table->update([&](MirrorState& state) { state.files[path] = entry; });
    }
    Entry entry(const std::string& path) const {
        // Throws for a path without an entry; ask has() first where it may be gone.
        return table->read([&](const MirrorState& state, const MirrorLayout&) { return state.files.at(path); });
    }
    bool has(const std::string& path) const {
        return table->read([&](const MirrorState& state, const MirrorLayout&) { return state.files.contains(path); });
    }
    // A copy of `text` on disk, recorded as copied from inode 7.
    void copied(const std::string& path, const std::string& text, Stat listed, double modified = 1) {
        // The file is written first because the entry also records the local file's own inode,
        // which is unrelated to the remote inode 7.
        MirrorFiles::write(bytesOf(text), table->copyURL(path), 0, true);
        struct stat status {};
        ::stat(table->copyURL(path).c_str(), &status);
        set(path, Entry{.kind = "appendOnly", .listed = listed,
                        .copy = MirrorState::Copy{static_cast<std::int64_t>(text.size()), 7, modified, status.st_ino, std::nullopt}});
    }
    std::string copyText(const std::string& path) const {
        std::ifstream stream(table->copyURL(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    // Plans the bytes between what the copy holds and `size`: 5 and 8 ask for 3 bytes from offset
    // 5, with no overlap to compare.
    static MirrorPlanned toCopy(const std::string& path, std::int64_t bytes, std::int64_t size, Stat listed) {
        return {{path, bytes, size - bytes, 7, Bytes{}}, MirrorPlanned::Copy{bytes, 7}, listed};
    }
};

TEST(MirrorWriterTests, AppendsContinueTheCopyAndDateItOnceItHasCaughtUp) {
    Writing writing;
    const Stat listed{7, 11, 100.2};
    writing.copied("/r/p/a.jsonl", "hello", listed);
    auto awaited = writing.entry("/r/p/a.jsonl");
    // Set by hand to show that the mark outlasts a partial append and goes only once the copy has
    // caught up.
    awaited.awaitedByFirstSync = true;
    writing.set("/r/p/a.jsonl", awaited);
    testing::LogCapture log;
    // Refused without a word: another expected size, another offset, another inode.
    EXPECT_FALSE(writing.writer->appendToCopy("/r/p/a.jsonl", bytesOf("x"), 5, 4, 7));
    EXPECT_FALSE(writing.writer->appendToCopy("/r/p/a.jsonl", bytesOf("x"), 6, 5, 7));
    EXPECT_FALSE(writing.writer->appendToCopy("/r/p/a.jsonl", bytesOf("x"), 5, 5, 8));
    EXPECT_TRUE(writing.writer->changedPaths.empty());

    // Three bytes bring the copy to 8 of the 11 listed, so it keeps its old time of 1 and is still
    // awaited.
    EXPECT_TRUE(writing.writer->apply({"/r/p/a.jsonl", 5, bytesOf(" wo"), 7, 11}, Writing::toCopy("/r/p/a.jsonl", 5, 8, listed)));
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").copy->modified, 1);
    EXPECT_TRUE(writing.entry("/r/p/a.jsonl").awaitedByFirstSync);
    // 8 + 3 reaches the listed 11: only now does the copy take the listed time and stop being
    // awaited.
    EXPECT_TRUE(writing.writer->apply({"/r/p/a.jsonl", 8, bytesOf("rld"), 7, 11}, Writing::toCopy("/r/p/a.jsonl", 8, 11, listed)));
    EXPECT_EQ(writing.copyText("/r/p/a.jsonl"), "hello world");
    const Entry done = writing.entry("/r/p/a.jsonl");
    EXPECT_EQ(done.copy->bytes, 11);
    EXPECT_EQ(done.copy->modified, 100.2);
    EXPECT_EQ(done.copy->remoteModified, 100.2);
    EXPECT_FALSE(done.awaitedByFirstSync);
    EXPECT_TRUE(done.isCaughtUp());
    EXPECT_EQ(writing.writer->changedPaths, std::set<std::string>{"/r/p/a.jsonl"});
    EXPECT_TRUE(log.messages().empty());
}

TEST(MirrorWriterTests, CopyTimesStayAheadOfEveryCopyGivenBefore) {
    // Listed at 100: the copy's previous time, and the time it is given.
    const std::vector<std::tuple<double, double, double>> cases{
        {99.5, 0, 100}, {101, 0, 100}, {100, 0, 100.001}, {100.9995, 0, 100.9995}, {99.5, 200, 200.001}};
    // A copy dated 99.5 or 101 takes the listed 100. One already at 100 moves a millisecond on, so
    // its time still changes. At 100.9995 another millisecond would run into second 101, and the
    // time stays. With 200 already given to some copy, the new time is 200.001.
    for (const auto& [previous, latest, expected] : cases) {
        Writing writing(true, latest);
        writing.copied("/r/p/a.jsonl", "ab", {7, 3, 100}, previous);
        // One byte more makes the 3 listed; without catching up, the copy would get no new time to
        // check.
        ASSERT_TRUE(writing.writer->appendToCopy("/r/p/a.jsonl", bytesOf("c"), 2, 2, 7));
        EXPECT_DOUBLE_EQ(writing.entry("/r/p/a.jsonl").copy->modified, expected) << previous << " " << latest;
        EXPECT_DOUBLE_EQ(writing.writer->latestCopyTime(), std::max(latest, expected));
    }
}

TEST(MirrorWriterTests, UnusableChunksOfOneListingAreGivenUpOnAtTheThird) {
    Writing writing;
    const Stat listed{7, 10, 5};
    writing.copied("/r/p/a.jsonl", "hello", listed);
    const auto plan = Writing::toCopy("/r/p/a.jsonl", 5, 10, listed);
    testing::LogCapture log;
    // Two bytes arrive where the plan asked for five, which is the "short" in the log line. The
    // first two failures are counted silently and the third gives up.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(writing.writer->apply({"/r/p/a.jsonl", 5, bytesOf("ab"), 7, 10}, plan));
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").failures, 3);
    // The listing that failed is kept with the path, so that a later one can be told apart from
    // it.
    EXPECT_EQ(writing.writer->awaitingTick.at("/r/p/a.jsonl"), listed);
    EXPECT_EQ(log.messages(), std::vector<std::string>{
        "mirror m1: a file there could not be fetched (short); not asked for again until it changes"});
    // Listed anew since the plan: not counted.
    auto relisted = writing.entry("/r/p/a.jsonl");
    relisted.listed = Stat{7, 11, 5};
    relisted.failures = 0;
    writing.set("/r/p/a.jsonl", relisted);
    // The chunk is refused, but the entry is now listed at 11 bytes and the plan was made for 10,
    // so the failure is not held against the new listing.
    EXPECT_FALSE(writing.writer->apply({"/r/p/a.jsonl", 5, bytesOf("abcde"), 8, 10}, plan));
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").failures, 0);
    // Counting failures, and even giving up, asks for no save.
    EXPECT_TRUE(writing.saves.empty());

    // A name that is not UTF-8 reaches the mirror in its replaced form, which names no file there.
    const std::string replaced = "/r/p/bad\xEF\xBF\xBD.jsonl";
    // The three escaped bytes are U+FFFD in UTF-8, the character put in place of bytes that cannot
    // be decoded.
    writing.set(replaced, Entry{.kind = "appendOnly", .listed = listed});
    const MirrorPlanned whole{RemoteFetchRequest::whole(replaced, 10, 7, 100), MirrorPlanned::NewIncoming{"B.part", 5}, listed};
    log.clear();
    // An answer with no bytes, inode or size counts as short too; only the reason in the log
    // differs, because of the name.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(writing.writer->apply({replaced, 0, {}, std::nullopt, std::nullopt}, whole));
    EXPECT_EQ(log.messages(), std::vector<std::string>{
        "mirror m1: a file there could not be fetched (short); its name is not UTF-8, so it is asked for by a replaced "
        "name; not asked for again until it changes"});
}

TEST(MirrorWriterTests, AFailedLocalWriteCountsAgainstTheListingAndIsLoggedOnce) {
    Writing writing;
    const Stat listed{7, 10, 5};
    writing.copied("/r/p/a.jsonl", "hello", listed);
    // The entry still claims five bytes, so offset, size and inode all agree and the append fails
    // only at the disk.
    std::filesystem::remove(writing.table->copyURL("/r/p/a.jsonl"));
    testing::LogCapture log;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(writing.writer->appendToCopy("/r/p/a.jsonl", bytesOf("x"), 5, 5, 7));
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").failures, 3);
    const auto messages = log.messages();
    // Three failures give two lines: the write error is logged once instead of each time, and
    // giving up once.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "mirror m1: a copy could not be appended to: <private>");
    EXPECT_EQ(messages[1], "mirror m1: a file there could not be fetched (write); not asked for again until it changes");
    // A failed append must not create the file: it would hold the new byte without the five that
    // belong before it.
    EXPECT_FALSE(std::filesystem::exists(writing.table->copyURL("/r/p/a.jsonl")));
}

TEST(MirrorWriterTests, AWholeFetchGrowsInItsIncomingFileAndReplacesTheCopyWhenComplete) {
    Writing writing;
    // Inode 9 where the copy came from 7: another file now has this name, so the old bytes cannot
    // be continued.
    const Stat listed{9, 6, 50};
    writing.copied("/r/p/a.jsonl", "old", listed);
    auto marked = writing.entry("/r/p/a.jsonl");
    marked.needsWhole = true;
    writing.set("/r/p/a.jsonl", marked);
    // Limited to 3 of the 6 bytes, so the fetch takes two chunks and the state in between can be
    // checked.
    const MirrorPlanned start{RemoteFetchRequest::whole("/r/p/a.jsonl", 6, 9, 3), MirrorPlanned::NewIncoming{"N.part", 50}, listed};
    // A fresh start at another offset is refused before anything is dropped.
    EXPECT_FALSE(writing.writer->appendToIncoming("/r/p/a.jsonl", "N.part", bytesOf("x"), 1, 0,
                                                  MirrorState::Incoming{"N.part", 9, 0, 50}));
    EXPECT_TRUE(writing.writer->apply({"/r/p/a.jsonl", 0, bytesOf("new"), 9, 6}, start));
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").incoming, (MirrorState::Incoming{"N.part", 9, 3, 50}));
    // Readers keep the complete old copy while the new one is still growing beside it.
    EXPECT_EQ(writing.copyText("/r/p/a.jsonl"), "old");
    // Offset and size fit, but the entry's incoming file is N.part; bytes meant for another one
    // are refused.
    EXPECT_FALSE(writing.writer->appendToIncoming("/r/p/a.jsonl", "other.part", bytesOf("one"), 3, 3, std::nullopt));
    const MirrorPlanned more{RemoteFetchRequest::append("/r/p/a.jsonl", 3, bytesOf("new"), 6, 9, 3), MirrorPlanned::Incoming{"N.part", 3}, listed};
    // The chunk starts at 0 and repeats "new" as the overlap. That part is compared with what is
    // already there, and only "one" is added.
    EXPECT_TRUE(writing.writer->apply({"/r/p/a.jsonl", 0, bytesOf("newone"), 9, 6}, more));
    const Entry promoted = writing.entry("/r/p/a.jsonl");
    EXPECT_FALSE(promoted.incoming);
    EXPECT_EQ(promoted.copy->bytes, 6);
    // The promoted copy takes over inode 9, which later appends are checked against.
    EXPECT_EQ(promoted.copy->remoteInode, 9u);
    EXPECT_FALSE(promoted.needsWhole);
    EXPECT_EQ(writing.copyText("/r/p/a.jsonl"), "newone");
    EXPECT_TRUE(writing.writer->copiesChanged);
    // The finished file has left the incoming folder, so nothing is left there to clean up.
    EXPECT_TRUE(std::filesystem::is_empty(writing.dir / "mirror/.incoming"));

    // The overlap no longer matches: a copy is marked for a whole fetch, an incoming file dropped.
    const MirrorPlanned append{RemoteFetchRequest::append("/r/p/a.jsonl", 6, bytesOf("newone"), 8, 9, 10), MirrorPlanned::Copy{6, 9}, {9, 8, 50}};
    // "NEWONE" does not match the "newone" held, so "!!" is not appended. The call still returns
    // true: the chunk was of use, as it showed that the copy is out of date.
    EXPECT_TRUE(writing.writer->apply({"/r/p/a.jsonl", 0, bytesOf("NEWONE!!"), 9, 8}, append));
    EXPECT_TRUE(writing.entry("/r/p/a.jsonl").needsWhole);
    EXPECT_EQ(writing.copyText("/r/p/a.jsonl"), "newone");
}

TEST(MirrorWriterTests, NamesDifferingOnlyInCaseAreRefusedOnlyWhereTheDiskIgnoresCase) {
    // The flag given to the writer decides, not the disk the test runs on, so both cases can be
    // checked anywhere.
    for (const bool caseSensitive : {true, false}) {
        Writing writing(caseSensitive);
        writing.copied("/r/p/NOTES.jsonl", "x", {7, 1, 1});
        // Listed with size 0, so an empty file is already the complete copy.
        writing.set("/r/p/Notes.jsonl", Entry{.kind = "appendOnly", .listed = Stat{8, 0, 1}});
        writing.set("/r/P/notes.jsonl", Entry{.kind = "appendOnly", .listed = Stat{9, 0, 1}});
        testing::LogCapture log;
        writing.writer->createEmpty("/r/p/Notes.jsonl");
        writing.writer->createEmpty("/r/P/notes.jsonl");
        EXPECT_EQ(writing.entry("/r/p/Notes.jsonl").copy.has_value(), caseSensitive);
        // The refusal goes straight to 3, the count at which the writer gives up, since trying
        // again could not help while the other name is there.
        EXPECT_EQ(writing.entry("/r/p/Notes.jsonl").failures, caseSensitive ? 0 : 3);
        EXPECT_TRUE(writing.entry("/r/P/notes.jsonl").copy) << "another folder never collides";
        EXPECT_EQ(log.messages().size(), caseSensitive ? 0u : 1u);
    }
}

TEST(MirrorWriterTests, RegisterCopiesRemovalsAndTimes) {
    Writing writing;
    // The doubled slash is removed before the table is searched, so the entry is found under
    // "/r/settings.json".
    writing.writer->writeSmall("/r//settings.json", "{\"a\":1}", 0.3);
    Entry small = writing.entry("/r/settings.json");
    EXPECT_EQ(small.small, "{\"a\":1}");
    // The whole seconds of the fixed clock's 1000.4, not the 0.3 passed in.
    EXPECT_EQ(small.copy->modified, 1000);
    EXPECT_EQ(writing.copyText("/r/settings.json"), "{\"a\":1}");
    writing.writer->changedPaths.clear();
    // The same text again changes nothing; the set was cleared just before so that a path added by
    // this call would show.
    writing.writer->writeSmall("/r/settings.json", "{\"a\":1}", 0);
    EXPECT_TRUE(writing.writer->changedPaths.empty()) << "the register copy is current";
    // Only paths under a "small" pattern are taken: x.jsonl is append-only and other.txt matches
    // no pattern, so neither gets an entry.
    writing.writer->writeSmall("/r/p/x.jsonl", "no", 0);
    writing.writer->writeSmall("/r/other.txt", "no", 0);
    EXPECT_FALSE(writing.has("/r/p/x.jsonl"));
    EXPECT_FALSE(writing.has("/r/other.txt"));
    writing.writer->dropSmall("/r/settings.json");
    EXPECT_FALSE(writing.has("/r/settings.json"));
    EXPECT_FALSE(std::filesystem::exists(writing.table->copyURL("/r/settings.json")));
    // Dropping a small file that has no entry still reports its path as changed, unlike remove()
    // further down, which stays silent for an unknown path.
    writing.writer->dropSmall("/r/none.json");
    EXPECT_TRUE(writing.writer->changedPaths.contains("/r/none.json"));

    writing.copied("/r/p/a.jsonl", "abc", {7, 3, 40}, 50);
    // The remote time becomes 45, but the copy's own time stays at 50: a touch does not move it
    // back.
    writing.writer->touch("/r/p/a.jsonl", 45);
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").copy->modified, 50);
    EXPECT_EQ(writing.entry("/r/p/a.jsonl").copy->remoteModified, 45);
    writing.writer->changedPaths.clear();
    writing.writer->remove("/r/p/none.jsonl");
    EXPECT_TRUE(writing.writer->changedPaths.empty());
    // The "./" is resolved first, so the entry and the file of "/r/p/a.jsonl" both go.
    writing.writer->remove("/r/p/./a.jsonl");
    EXPECT_FALSE(writing.has("/r/p/a.jsonl"));
    EXPECT_FALSE(std::filesystem::exists(writing.table->copyURL("/r/p/a.jsonl")));
    EXPECT_TRUE(writing.writer->listingsChanged);
    EXPECT_EQ(writing.saves.back(), MirrorSaveUrgency::soon);
}

}  // namespace
}  // namespace kestrow
