/*
 * Checks what the provider finds in its storage without reading any conversation: the rollout
 * files under the sessions folder, and the session index that names the threads. Files are written
 * with fixed dates so that their order is known, and the fake file system can be told to fail for
 * a single path. Failures are expected in the result, apart from the case where nothing is there.
 * The last test follows a cursor through an index that grows, shrinks, is replaced and disappears.
 */
#include "tests/KestrowProviders/CodexTestSupport.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace testing::codex;

class CodexRolloutListingTests : public ::testing::Test {
protected:
    CodexHome home;
    CodexProvider provider = home.provider();

    // The content is always the same three bytes, which is the size expected below. The date is
    // set after writing, since writing would put the real time on the file.
    fs::path put(const std::string& relative, Date modified) {
        const fs::path path = home.temp.write("codex/sessions/" + relative, "{}\n");
        touch(path, modified);
        return path;
    }
    // Keeps the order of the listing, so a comparison of the results checks the sorting too.
    std::vector<fs::path> urls(const CodexProvider::RolloutListing& listing) {
        std::vector<fs::path> found;
        for (const auto& file : listing.files) found.push_back(file.url);
        return found;
    }
};

TEST_F(CodexRolloutListingTests, TakesJsonlFilesThreeFoldersDownNewestFirst) {
    const fs::path older = put("2025/01/14/rollout-a.jsonl", at(100));
    // The three folders need not look like a date, and the file needs no rollout prefix.
    const fs::path anyNames = put("x/y/z/anything.jsonl", at(300));
    const fs::path tieLow = put("2025/01/15/rollout-b.jsonl", at(200));
    const fs::path tieHigh = put("2025/01/15/rollout-c.jsonl", at(200));
    // Everything from here on has to be left out: another ending, the ending in capitals, too few
    // or too many folders, and a folder with a file's name. The files are dated 400, newer than
    // any accepted one, so a wrongly accepted file would come first.
    put("2025/01/15/notes.txt", at(400));
    put("2025/01/15/upper.JSONL", at(400));
    put("2025/top.jsonl", at(400));
    put("2025/01/month.jsonl", at(400));
    put("2025/01/15/deeper/rollout-d.jsonl", at(400));
    home.temp.makeFolder("codex/sessions/2025/01/15/folder.jsonl");

    const auto listing = provider.rolloutListing();
    // 300 comes first, then the two files dated 200 with the greater path, c, before b, and then
    // the one dated 100.
    EXPECT_EQ(urls(listing), (std::vector<fs::path>{anyNames, tieHigh, tieLow, older}));
    EXPECT_EQ(listing.files[1].size, 3u);
    EXPECT_EQ(listing.files[1].modifiedAt, at(200));
    EXPECT_TRUE(listing.unsure.empty());
    EXPECT_TRUE(listing.unlisted.empty());
    EXPECT_EQ(urls(provider.rolloutListing()), urls(listing));
}

TEST_F(CodexRolloutListingTests, ReportsWhatItCouldNotExamine) {
    const fs::path kept = put("2025/01/15/rollout-a.jsonl", at(100));
    const fs::path unsure = put("2025/01/15/rollout-b.jsonl", at(100));
    put("2025/01/16/rollout-c.jsonl", at(100));
    // One file's metadata and one folder's listing fail. Each ends up in a list of its own, and
    // the readable file beside the failing one is still found.
    home.fileSystem->failMetadata(unsure);
    home.fileSystem->failListing(home.root / "sessions/2025/01/16");

    const auto listing = provider.rolloutListing();
    EXPECT_EQ(urls(listing), std::vector<fs::path>{kept});
    EXPECT_EQ(listing.unsure, std::vector<fs::path>{unsure});
    // An unlisted folder is reported with a slash at its end, which matters in the comparison.
    EXPECT_EQ(listing.unlisted, std::vector<fs::path>{home.root / "sessions/2025/01/16/"});

    // Without any sessions folder there is nothing to report.
    fs::remove_all(home.root / "sessions");
    const auto empty = provider.rolloutListing();
    EXPECT_TRUE(empty.files.empty() && empty.unsure.empty() && empty.unlisted.empty());
}

TEST_F(CodexRolloutListingTests, ThreadIDIsTheUuidAtTheEndOfTheName) {
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    // The name without its ending must close with 8-4-4-4-12 hexadecimal digits, 36 characters
    // with the hyphens, and what stands before them is free. Capitals are kept as written. The
    // fourth name has only 11 digits in its last group, the fifth has an "x" after the twelfth,
    // and the last is too short to hold an ID.
    const Case cases[] = {
        {"rollout-2025-01-15T10-00-00-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl", "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
        {"rollout-2025-0194A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B.jsonl", "0194A1B2-C3D4-7E5F-8A9B-0C1D2E3F4A5B"},
        {"0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl", "0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"},
        {"rollout-2025-01-15T10-00-00-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5.jsonl", std::nullopt},
        {"rollout-0194a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5bx.jsonl", std::nullopt},
        {"short.jsonl", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the path is used for this, so the date and size stay empty and the file need not
        // exist.
        EXPECT_EQ((CodexProvider::RolloutFile{home.dayFolder() / c.name, {}, {}}.idFromFileName()), c.id);
    }
}

TEST_F(CodexRolloutListingTests, ThreadIndexHasThreeOutcomes) {
    EXPECT_EQ(provider.threadIndex(), CodexProvider::ThreadIndex{CodexProvider::ThreadIndex::Gone{}});
    const fs::path index = home.index(indexLine("a", "A"));
    const auto read = provider.threadIndex();
    const auto* contents = std::get_if<CodexProvider::ThreadIndex::Read>(&read.value);
    ASSERT_NE(contents, nullptr);
    EXPECT_EQ(contents->contents, bytesOf(indexLine("a", "A")));
    EXPECT_EQ(contents->metadata, *home.fileSystem->metadata(index));

    home.fileSystem->failReading(index);
    EXPECT_EQ(provider.threadIndex(), CodexProvider::ThreadIndex{CodexProvider::ThreadIndex::Unknown{}});
    // Reading works again from here, so the next result comes from the failing metadata alone.
    home.fileSystem->failReading(index, false);
    home.fileSystem->failMetadata(index);
    EXPECT_EQ(provider.threadIndex(), CodexProvider::ThreadIndex{CodexProvider::ThreadIndex::Unknown{}});
}

TEST_F(CodexRolloutListingTests, NamesAddedReadOnlyCompleteLinesAfterThePosition) {
    // The second line stops in the middle of a key and has no line break, as when the index is
    // caught halfway through a write.
    const fs::path index = home.index(indexLine("a", "A") + R"({"id":"b","thread_na)");
    auto first = provider.namesAdded(std::nullopt, provider.threadIndex());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->threads, std::set<std::string>{"a"});
    ASSERT_TRUE(first->cursor);
    // The position stays at the end of the last complete line, while the size next to it is that
    // of the whole file with the unfinished part.
    EXPECT_EQ(first->cursor->offset, indexLine("a", "A").size());
    EXPECT_EQ(first->cursor->size, fs::file_size(index));

    // This completes the line to {"id":"b","thread_name":"B"}. Had the position moved past the
    // first half before, this read would begin in the middle of the line and miss thread b.
    append(index, R"(me":"B"})" "\n" + indexLine("c", ""));
    auto second = provider.namesAdded(first->cursor, provider.threadIndex());
    EXPECT_EQ(second->threads, std::set<std::string>{"b"});
    EXPECT_EQ(provider.namesAdded(second->cursor, provider.threadIndex())->threads, std::set<std::string>{});

    // Shorter than the position, or another file: read from its start.
    home.index(indexLine("d", "D"));
    EXPECT_EQ(provider.namesAdded(second->cursor, provider.threadIndex())->threads, std::set<std::string>{"d"});
    // The 400 spaces make the new file longer than the old position, so it cannot be recognised by
    // being shorter.
    const fs::path replacement = home.temp.write("new-index", indexLine("e", "E") + std::string(400, ' ') + "\n");
    fs::rename(replacement, index);
    auto replaced = second->cursor;
    // Position 10 lies inside the first line of the new file. Reading on from there would miss
    // thread e, so the result shows that another file in the same place is noticed and read from
    // its start.
    replaced->offset = 10;
    EXPECT_EQ(provider.namesAdded(replaced, provider.threadIndex())->threads, std::set<std::string>{"e"});

    fs::remove(index);
    EXPECT_EQ(provider.namesAdded(second->cursor, provider.threadIndex()), CodexProvider::NamesAdded{});
    // An index that is gone gives an empty result, but one that could not be read gives none, so
    // that a failed read does not pass for an index without new names.
    EXPECT_EQ(provider.namesAdded(second->cursor, {CodexProvider::ThreadIndex::Unknown{}}), std::nullopt);
}

}  // namespace
}  // namespace kestrow
