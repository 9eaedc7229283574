/*
 * Checks how ClaudeHistoryReader turns history.jsonl into facts and prompts for each session. The
 * fixture lays out a temporary root with a history, a cached paste and a file outside the cache,
 * and an instrumented file system counts reads and makes chosen calls fail. The tests follow a
 * pass from its first full read through paste expansion and memory limits to later passes that
 * resume from a cursor, and end with the check for project folders that would not list.
 */
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowProviders/ClaudeCode/ClaudeHistoryReader.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/support/HeapInUse.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace kestrow {
namespace {

using testing::fixtureText;
using testing::TempDir;

// The history records milliseconds, the date helper takes seconds. Dividing as a double keeps the
// fraction: 1740823202500 becomes 1740823202.5.
Date ms(double milliseconds) { return dateFromSecondsSince1970(milliseconds / 1000); }

class ClaudeHistoryReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        history = dir.write("history.jsonl", fixtureText("root/history.jsonl"));
        paste = dir.write("paste-cache/ab12cd.txt", fixtureText("root/paste-cache/ab12cd.txt"));
        outside = dir.write("outside.txt", "must never be read");
    }

    TempDir dir{"claude-root"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::filesystem::path history, paste, outside;
    testing::InstrumentedFileSystem fileSystem;
    // Must stay declared after fileSystem and root, which it is built from. It exists before SetUp
    // writes the history, so the file is first there when a test calls readHistory.
    ClaudeHistoryReader reader{fileSystem, root};
};

TEST_F(ClaudeHistoryReaderTest, FactsAndPromptsOfEverySessionInTheNewLines) {
    const auto pass = reader.readHistory(std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->mode, QueryChunk::Mode::replaceAll);
    // Stands in as the time of a line that has none, so lastSeen below depends on it.
    const Date fileTime = fileSystem.metadata(history)->modified;

    ASSERT_EQ(pass->sessions.size(), 2u);
    const auto& s1 = pass->sessions.at("s1");
    EXPECT_EQ(s1.workingDirectory, std::filesystem::path("/work/app/"));
    EXPECT_EQ(s1.folders, std::set<std::string>{"/work/app"});
    EXPECT_EQ(s1.firstSeen, ms(1740823202500));
    EXPECT_EQ(s1.lastSeen, std::max(fileTime, ms(1740823260000)));  // the line without a time counts at the file's time

    const auto& s2 = pass->sessions.at("s2");
    EXPECT_EQ(s2.workingDirectory, std::filesystem::path("/work/other/sub/"));  // the last non-empty project wins
    EXPECT_EQ(s2.folders, (std::set<std::string>{"/work/other", "/work/other/sub"}));
    EXPECT_EQ(s2.firstSeen, ms(1740823000000));
    EXPECT_EQ(s2.lastSeen, ms(1740823600000));

    const auto& q1 = pass->queries.at(SessionKey::session(ProviderID::claude, "s1"));
    ASSERT_EQ(q1.size(), 3u);
    // The text keeps the placeholders as displayed, while the searched text has the pasted
    // contents in their place, whether they came inline or from the cache.
    EXPECT_EQ(q1[1].text, "Look at [Pasted text #1 +3 lines] and [Pasted text #2]");
    EXPECT_EQ(q1[1].searchText, "Look at inline paste and the cached paste");
    EXPECT_EQ(q1[2].text, "no time");
    // The file's time counts only for the session's lastSeen; the prompt itself stays without a
    // timestamp.
    EXPECT_FALSE(q1[2].timestamp);
    EXPECT_EQ((std::vector<std::int64_t>{q1[0].sequence, q1[1].sequence, q1[2].sequence}), (std::vector<std::int64_t>{0, 1, 2}));

    // The blank prompt is left out without using up a number.
    const auto& q2 = pass->queries.at(SessionKey::session(ProviderID::claude, "s2"));
    ASSERT_EQ(q2.size(), 3u);
    EXPECT_EQ(q2[0].searchText, "the cached paste");
    EXPECT_EQ(q2[1].searchText, "read [Pasted text #1]");
    EXPECT_EQ(q2[2].sequence, 2);
    EXPECT_EQ(q2[2].searchText, "again the cached paste");
    EXPECT_EQ(q2[2].timestamp, ms(1740823600000));

    // Lines that do not decode and lines that decode but name no session are counted apart.
    EXPECT_EQ(pass->health, (ParseHealth{.sourcesRead = 1, .undecodableLines = 2, .skippedRecords = {{"«no sessionId»", 2}}}));
}

TEST_F(ClaudeHistoryReaderTest, PasteFilesAreReadOnceAndNeverOutsideThePasteCache) {
    ASSERT_TRUE(reader.readHistory(std::nullopt));
    // Three prompts over two sessions expand to this paste, yet one pass reads its file a single
    // time.
    EXPECT_EQ(fileSystem.reads(paste), 1);
    EXPECT_EQ(fileSystem.reads(outside), 0);
    EXPECT_EQ(fileSystem.reads(root / "paste-cache" / "../../outside.txt"), 0);

    // The hash comes from a history line and becomes a file name, so its form is checked before a
    // path is made. The refused ones are empty or hold a dot, a slash or capitals.
    EXPECT_EQ(reader.pasteURL("abc"), root / "paste-cache" / "abc.txt");
    for (const char* refused : {"", "../x", "a/b", "..", "abc.txt", "ABCDEFG"}) EXPECT_FALSE(reader.pasteURL(refused)) << refused;
}

// Pasted logs cost what the store keeps of a prompt, not their size: of each paste only as much
// is read and kept as can reach a prompt's searched text, the cache of pastes holds its texts on
// the readers' allowance (and does without it when the allowance is full), and every prompt's
// searched text is still the whole expansion's, cut where the store cuts it.
TEST_F(ClaudeHistoryReaderTest, PastesCostWhatTheStoreKeepsOfThemNotTheirSize) {
    constexpr std::size_t kept = PromptStoreTunables::mostSearchedBytes;
    constexpr int pastes = 6;
    constexpr int lines = 2 * pastes;
    // Three-byte characters after an odd start, so that every cut falls inside one.
    const auto pasteText = [](int index) {
        std::string text = fmt::format("paste {} ", index);
        // Each paste is at least eight times what is kept. Holding all six whole would take 48 *
        // kept, well over the peak allowed below, which is (6 + 12 + 4) * kept = 22 * kept.
        for (std::size_t size = text.size(); size < 8 * kept; size += 3) text += "\xe2\x82\xac";
        return text;
    };
    std::string lineText;
    for (int index = 0; index < pastes; ++index) dir.write(fmt::format("paste-cache/{:08x}.txt", index + 1), pasteText(index));
    for (int line = 0; line < lines; ++line) {
        lineText += fmt::format(R"({{"display":"p{} [Pasted text #1 +9 lines] end","pastedContents":{{"1":{{"id":1,"type":"text","contentHash":"{:08x}"}}}},"timestamp":1740823200000,"sessionId":"s"}})"
                                "\n",
                                line, line % pastes + 1);
    }
    dir.write("history.jsonl", lineText);

    // The first allowance has room for the kept part of all six pastes, the second does not; the
    // searched texts must come out the same.
    for (const std::size_t room : {std::size_t{64} * kept, 2 * kept}) {
        LongLineBudget allowance(room);
        const ClaudeHistoryReader bounded(fileSystem, root, allowance);
        const std::size_t before = testing::heapInUse();
        std::size_t peak = 0;
        fileSystem.beforeRead = [&](const std::filesystem::path&) {
            // The sizes are unsigned, so the subtraction is capped: if the heap has shrunk below
            // its starting size, the growth counts as 0 instead of wrapping to a huge number.
            peak = std::max(peak, testing::heapInUse() - std::min(before, testing::heapInUse()));
        };
        const auto pass = bounded.readHistory(std::nullopt);
        // The hook refers to locals of this round, and the file system outlives them. It is
        // cleared before the assertion, which may leave the test early.
        fileSystem.beforeRead = nullptr;
        ASSERT_TRUE(pass);

        // What the cache and the prompts keep, and one paste in reading.
        EXPECT_LT(peak, (pastes + lines + 4) * kept) << "with room for " << room;
        EXPECT_LE(allowance.mostLeased(), room);
        EXPECT_GT(allowance.mostLeased(), 0u);
        // Everything leased is given back by the time readHistory returns, although the reader
        // itself still exists.
        EXPECT_EQ(allowance.leased(), 0u);
        const auto& queries = pass->queries.at(SessionKey::session(ProviderID::claude, "s"));
        ASSERT_EQ(queries.size(), std::size_t{lines});
        for (int line = 0; line < lines; ++line) {
            // The paste alone is longer than the limit, so the closing " end" always falls past
            // the cut. Line numbers of one and two digits shift the cut by a byte against the
            // three-byte characters.
            const std::string whole = fmt::format("p{} {} end", line, pasteText(line % pastes));
            EXPECT_EQ(queries[line].searchText, text::utf8Prefix(whole, kept)) << line;
        }
    }
}

TEST_F(ClaudeHistoryReaderTest, LaterPassesReadOnlyNewLinesAndNumberFromZero) {
    const auto first = reader.readHistory(std::nullopt);
    ASSERT_TRUE(first);
    testing::append(history, R"({"display":"later","sessionId":"s1","timestamp":1740824000000})" "\n");
    const auto second = reader.readHistory(first->cursor);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode, QueryChunk::Mode::append);
    ASSERT_EQ(second->sessions.size(), 1u);
    const auto& queries = second->queries.at(SessionKey::session(ProviderID::claude, "s1"));
    ASSERT_EQ(queries.size(), 1u);
    // Session s1 already has prompts 0 to 2 from the first pass. Numbers count within one pass, so
    // whoever appends these must place them after the earlier ones.
    EXPECT_EQ(queries[0].sequence, 0);

    const auto third = reader.readHistory(second->cursor);
    ASSERT_TRUE(third);
    // No new lines still gives a result, with no sessions and an unchanged cursor. A missing
    // history gives none, and one whose metadata cannot be read throws, so the three cases stay
    // distinct.
    EXPECT_TRUE(third->sessions.empty());
    EXPECT_EQ(third->cursor, second->cursor);

    std::filesystem::remove(history);
    EXPECT_FALSE(reader.readHistory(third->cursor));
    fileSystem.failMetadata(history, true, EACCES);
    EXPECT_THROW(reader.readHistory(std::nullopt), SystemError);
}

TEST_F(ClaudeHistoryReaderTest, ATimeNoClockCouldMeanIsNoTime) {
    dir.write("history.jsonl", R"({"display":"far","sessionId":"s","timestamp":1e300})" "\n");
    const auto pass = reader.readHistory(std::nullopt);
    ASSERT_TRUE(pass);
    // 1e300 is a valid JSON number, so the line is kept and only its time is dropped; lastSeen
    // then falls back to the file's time.
    EXPECT_FALSE(pass->queries.at(SessionKey::session(ProviderID::claude, "s"))[0].timestamp);
    EXPECT_EQ(pass->sessions.at("s").lastSeen, fileSystem.metadata(history)->modified);
}

TEST_F(ClaudeHistoryReaderTest, SessionsCouldBeUnlistedWhenTheirProjectFolderWouldNotList) {
    const ClaudeSessionFacts facts{.workingDirectory = std::nullopt, .folders = {"/Users/me/x"}};
    const auto projects = root / "projects";
    struct Case {
        std::vector<std::filesystem::path> unlisted;
        bool could;
    };
    // The folder /Users/me/x is looked for as -Users-me-x, with slashes turned into dashes and
    // case respected. If the projects folder itself would not list, with or without its trailing
    // slash, the session could be hidden too.
    const Case cases[] = {
        {{}, false},
        {{projects}, true},
        {{asFolderPath(projects)}, true},
        {{projects / "-Users-me-x/"}, true},
        {{projects / "-Users-me-y/"}, false},
        {{projects / "-users-me-x/"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(reader.couldBeUnlisted(facts, c.unlisted), c.could) << (c.unlisted.empty() ? "" : c.unlisted[0].string());

    // Without recorded folders the working directory is used, and its trailing slash adds no dash:
    // /w/d/ matches -w-d. Facts with neither match no project folder.
    const ClaudeSessionFacts byWorkingDirectory{.workingDirectory = std::filesystem::path("/w/d/")};
    EXPECT_TRUE(reader.couldBeUnlisted(byWorkingDirectory, {projects / "-w-d/"}));
    EXPECT_FALSE(reader.couldBeUnlisted(ClaudeSessionFacts{}, {projects / "-w-d/"}));
}

}  // namespace
}  // namespace kestrow
