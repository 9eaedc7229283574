#include "KestrowBase/Json.h"
#include "KestrowBase/Task.h"
#include "KestrowProviders/ClaudeCode/ClaudeTranscriptReader.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/TranscriptTail.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"
#include "tests/support/HeapInUse.h"
#include "tests/support/RepeatingFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace kestrow {
namespace {

using testing::TempDir;

std::vector<std::string> visitedBackward(const std::filesystem::path& path, std::uint64_t firstWindow,
                                         std::optional<std::uint64_t> ceiling, bool* reachedStart = nullptr) {
    SystemFileSystem fileSystem;
    std::vector<std::string> lines;
    const bool reached = TranscriptTail::scanBackward(path, std::filesystem::file_size(path), fileSystem, firstWindow, ceiling,
                                                      [&](const Bytes& line) {
                                                          lines.push_back(stringOf(line));
                                                          return false;
                                                      });
    if (reachedStart) *reachedStart = reached;
    return lines;
}

TEST(TranscriptTailTest, EveryLineIsVisitedOnceAndWholeWhateverTheWindowEdges) {
    TempDir dir{"tail"};
    // Lines of many lengths, an empty line, a line feed first, and a last line without one.
    const std::string text = "\n" "a\n" "bbbbbbbbbbbbbbbbbbbbbb\n" "\n" "cc\n" "ddddddd\n" "e\n" "ffffffffffffffffffffffffffffffffffffff\n" "gg";
    const auto path = dir.write("t.jsonl", text);
    std::vector<std::string> expected;
    for (const auto& line : splitLines(bytesOf(text))) expected.insert(expected.begin(), stringOf(line));

    for (std::uint64_t window = 1; window <= text.size() + 1; ++window) {
        bool reached = false;
        EXPECT_EQ(visitedBackward(path, window, std::nullopt, &reached), expected) << "first window " << window;
        EXPECT_TRUE(reached);
    }
}

// Lines longer than the bound are passed over wherever the window edges cut them (the first line,
// one in the middle, the last one without a line feed); the others are visited whole.
TEST(TranscriptTailTest, LinesLongerThanTheBoundArePassedOverWhateverTheWindowEdges) {
    TempDir dir{"tail"};
    constexpr std::size_t bound = 8;
    const std::string text = std::string(20, 'l') + "\n" "a\n" "12345678\n" + std::string(9, 'm') + "\n" "\n" "cc\n" +
                             std::string(30, 'n') + "\n" "e\n" + std::string(12, 'z');
    const auto path = dir.write("t.jsonl", text);
    const std::vector<std::string> expected{"e", "cc", "12345678", "a"};
    SystemFileSystem fileSystem;
    for (std::uint64_t window = 1; window <= text.size() + 1; ++window) {
        std::vector<std::string> lines;
        const bool reached = TranscriptTail::scanBackward(
            path, text.size(), fileSystem, window, std::nullopt,
            [&](const Bytes& line) {
                lines.push_back(stringOf(line));
                return false;
            },
            bound);
        EXPECT_EQ(lines, expected) << "first window " << window;
        EXPECT_TRUE(reached);
    }
}

// A whole scan of a transcript with one line far past the bound never gathers that line: what it
// holds between reads stays within the bound.
TEST(TranscriptTailTest, AScanHoldsNoLineLongerThanTheBound) {
    constexpr std::size_t bound = 4 * 1024 * 1024;
    constexpr std::size_t blockSize = 1024 * 1024;
    constexpr std::uint64_t blocks = 96;
    const auto block = [&](std::uint64_t index) {
        if (index == 0) return "before\n" + std::string(blockSize - 7, 'A');
        if (index == blocks - 1) return std::string(blockSize - 7, 'A') + "\nafter\n";
        return std::string(blockSize, 'A');
    };
    const std::filesystem::path path = "/claude/projects/-work-app/pasted.jsonl";
    testing::RepeatingFile file(path, blocks, block);
    const std::size_t before = testing::heapInUse();
    std::size_t peak = 0;
    file.beforeRead = [&] { peak = std::max(peak, testing::heapInUse() - std::min(before, testing::heapInUse())); };
    std::vector<std::string> lines;
    EXPECT_TRUE(TranscriptTail::scanBackward(
        path, file.size(), file, TranscriptTail::turnsFirstWindow, std::nullopt,
        [&](const Bytes& line) {
            lines.push_back(line.size() <= 16 ? stringOf(line) : "a line of " + std::to_string(line.size()) + " bytes");
            return false;
        },
        bound));
    EXPECT_EQ(lines, (std::vector<std::string>{"after", "before"}));
    EXPECT_LT(peak, 2 * bound) << "of a line of " << file.size() << " bytes";
}

TEST(TranscriptTailTest, StoppingOrReachingTheCeilingEndsTheScanWithoutTheStart) {
    TempDir dir{"tail"};
    const auto path = dir.write("t.jsonl", std::string(40, 'x') + "\n" + std::string(40, 'y') + "\n" + "last\n");
    testing::InstrumentedFileSystem counting;
    int visits = 0;
    EXPECT_FALSE(TranscriptTail::scanBackward(path, std::filesystem::file_size(path), counting, 10, std::nullopt,
                                              [&](const Bytes&) { return ++visits == 1; }));
    EXPECT_EQ(visits, 1);
    EXPECT_EQ(counting.reads(path), 1);

    // Windows of 10 and 40 bytes stop at the ceiling: the line cut by the last edge is never visited.
    bool reached = true;
    EXPECT_EQ(visitedBackward(path, 10, 40, &reached), (std::vector<std::string>{"last"}));
    EXPECT_FALSE(reached);
}

TEST(TranscriptTailTest, CancelledTaskEndsTheScan) {
    TempDir dir{"tail"};
    const auto path = dir.write("t.jsonl", "a\nb\n");
    std::atomic<bool> cancelled{false};
    Task task([&] {
        while (!Task::isCancelled()) std::this_thread::yield();
        SystemFileSystem fileSystem;
        try {
            TranscriptTail::scanBackward(path, 4, fileSystem, 1024, std::nullopt, [](const Bytes&) { return false; });
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    task.cancel();
    task.wait();
    EXPECT_TRUE(cancelled);
}

TEST(TranscriptTailTest, LastLineFindsTheNewestMatchingMention) {
    TempDir dir{"tail"};
    const auto path = dir.write("t.jsonl", "{\"id\":1,\"w\":\"token\"}\n{\"id\":2,\"w\":\"token\"}\n{\"id\":3}\n");
    SystemFileSystem fileSystem;
    const std::function<std::optional<int>(const Bytes&)> id = [](const Bytes& line) -> std::optional<int> {
        return json::parse(viewOf(line))->at("id").get<int>();
    };
    EXPECT_EQ(TranscriptTail::lastLine<int>(path, std::filesystem::file_size(path), fileSystem, "token", 8, std::nullopt, id), 2);
    EXPECT_EQ(TranscriptTail::lastLine<int>(path, std::filesystem::file_size(path), fileSystem, "absent", 8, std::nullopt, id),
              std::nullopt);
    EXPECT_EQ(TranscriptTail::lastLine<int>(dir / "missing.jsonl", 10, fileSystem, "token", 8, std::nullopt, id), std::nullopt);
}

std::string userLine(const std::string& text) {
    return Json{{"type", "user"}, {"message", {{"role", "user"}, {"content", text}}}, {"timestamp", "2025-03-01T10:00:00Z"}}.dump() + "\n";
}

std::string assistantLine(const std::string& text) {
    return Json{{"type", "assistant"}, {"message", {{"content", Json::array({{{"type", "text"}, {"text", text}}})}}}}.dump() + "\n";
}

class ClaudeTurnsTest : public ::testing::Test {
protected:
    ConversationTurns turns(const std::string& contents, std::optional<int> limit) {
        const auto path = dir.write("t.jsonl", contents);
        return ClaudeTranscriptReader::turns(path, fileSystem, limit);
    }

    TempDir dir{"turns"};
    SystemFileSystem fileSystem;
};

TEST_F(ClaudeTurnsTest, MissingOrEmptyTranscriptHasNothingToShow) {
    EXPECT_EQ(ClaudeTranscriptReader::turns(dir / "none.jsonl", fileSystem, 5), ConversationTurns::none());
    EXPECT_EQ(turns("", 5), ConversationTurns::none());
}

TEST_F(ClaudeTurnsTest, NewestTurnsFirstWithTheDecoderRules) {
    const std::string transcript = userLine("  first question ") + assistantLine("first answer") +
                                   Json{{"type", "user"}, {"isSidechain", true}, {"message", {{"content", "side"}}}}.dump() + "\n" +
                                   Json{{"type", "system"}, {"message", {{"content", "system note"}}}}.dump() + "\n" +
                                   userLine("<system-reminder kind=\"x\">injected</system-reminder>") +
                                   Json{{"type", "user"}, {"message", {{"content", Json::array({{{"type", "image"}}})}}}}.dump() + "\n" +
                                   userLine("   ") + "{broken\n";
    const auto all = turns(transcript, std::nullopt);
    ASSERT_EQ(all.turns.size(), 3u);
    EXPECT_TRUE(all.isComplete);
    EXPECT_EQ(all.turns[0].text, "[image]");
    EXPECT_EQ(all.turns[0].role, ConversationTurn::Role::user);
    EXPECT_EQ(all.turns[1].text, "first answer");
    EXPECT_EQ(all.turns[1].role, ConversationTurn::Role::assistant);
    EXPECT_EQ(all.turns[2].text, "first question");
    EXPECT_TRUE(all.turns[2].timestamp);
    EXPECT_EQ((std::vector<int>{all.turns[0].id, all.turns[1].id, all.turns[2].id}), (std::vector<int>{0, 1, 2}));

    // Exactly as many turns as the limit: every turn read, but the list does not know it is whole.
    const auto limited = turns(transcript, 3);
    EXPECT_EQ(limited.turns.size(), 3u);
    EXPECT_FALSE(limited.isComplete);
    EXPECT_EQ(turns(transcript, 0), (ConversationTurns{{}, false}));
}

TEST_F(ClaudeTurnsTest, LongAnswerIsCutAndAnEmptyTextLeavesItsNumberUnused) {
    const std::string transcript = userLine("question") + assistantLine(std::string(25'000, 'z'));
    const auto result = turns(transcript, 10);
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_EQ(result.turns[0].text, std::string(20'000, 'z') + "…");

    // Through the kit directly: a decoder whose text trims to nothing drops the turn, not its id.
    const auto path = dir.write("blank.jsonl", "a\nb\nc\n");
    const auto kit = TranscriptTail::turns(path, fileSystem, 10, [](const Bytes& line) {
        return DecodedTurn{.text = stringOf(line) == "b" ? "  " : stringOf(line)};
    });
    ASSERT_EQ(kit.turns.size(), 2u);
    EXPECT_EQ(kit.turns[0].id, 0);
    EXPECT_EQ(kit.turns[1].id, 2);
}

TEST_F(ClaudeTurnsTest, TurnsOlderThanTheLast16MiBNeedAScanWithoutLimit) {
    const auto path = dir / "big.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << userLine("the old question");
        // Lines the decoder refuses at their first byte keep the scan cheap.
        const std::string noise = std::string(4000, 'n') + "\n";
        for (std::size_t written = 0; written < 17 * 1024 * 1024; written += noise.size()) out << noise;
    }
    const auto limited = ClaudeTranscriptReader::turns(path, fileSystem, 5);
    EXPECT_TRUE(limited.turns.empty());
    EXPECT_FALSE(limited.isComplete);

    const auto whole = ClaudeTranscriptReader::turns(path, fileSystem, std::nullopt);
    ASSERT_EQ(whole.turns.size(), 1u);
    EXPECT_EQ(whole.turns[0].text, "the old question");
    EXPECT_TRUE(whole.isComplete);
}


std::vector<std::string> textsOf(const std::vector<ConversationTurn>& turns) {
    std::vector<std::string> texts;
    for (const auto& turn : turns) texts.push_back(turn.text);
    return texts;
}

// Pages read one after another from the file's end, each from where the one before left off,
// joined newest first; each page read again between its two places gives it exactly.
std::vector<std::string> pagedBackward(const std::filesystem::path& path, const FileSystemReading& fileSystem,
                                       std::optional<TurnsPage::Place> from, int limit) {
    std::vector<std::string> joined;
    for (int pages = 0;; ++pages) {
        if (pages > 100'000) throw std::runtime_error("paging never ended");
        const TurnsPage page = TranscriptTail::page(path, fileSystem, from, std::nullopt, limit, ClaudeTranscriptReader::decodeTurn);
        EXPECT_LE(page.turns.size(), static_cast<std::size_t>(limit));
        const TurnsPage again = TranscriptTail::page(path, fileSystem, page.from, page.older, 1'000'000, ClaudeTranscriptReader::decodeTurn);
        EXPECT_EQ(textsOf(again.turns), textsOf(page.turns)) << "page " << pages << " read again";
        for (const auto& text : textsOf(page.turns)) joined.push_back(text);
        if (!page.older) return joined;
        EXPECT_LT(page.older->end, page.from.end);
        from = page.older;
    }
}

// A transcript of lines of many lengths, so that the read windows cut turns in two, with a
// malformed line, an empty one and one the decoder refuses among them, and a line still being
// written at its end. Read page by page, whatever the page's length, it gives the turns of one
// whole read in the same order; what is appended while it is shown moves none of the pages.
TEST(TranscriptPages, PagesJoinToTheWholeReadAcrossCutLinesAndAGrowingEnd) {
    TempDir dir{"pages"};
    std::string text;
    for (int turn = 0; text.size() < 3'300'000; ++turn) {
        text += userLine("question " + std::to_string(turn) + " " + std::string(static_cast<std::size_t>(turn * 37 % 900), 'q'));
        text += assistantLine("answer " + std::to_string(turn) + " " + std::string(static_cast<std::size_t>(turn * 53 % 2500), 'a'));
        if (turn % 97 == 0) text += "{\"type\":\"user\",\"message\":{\"content\":\"cut\n\n";
        if (turn % 131 == 0) text += Json{{"type", "system"}, {"message", {{"content", "note"}}}}.dump() + "\n";
    }
    const std::string growing = userLine("being written");
    const auto path = dir.write("t.jsonl", text + growing.substr(0, growing.size() / 2));
    SystemFileSystem fileSystem;
    const auto whole = textsOf(ClaudeTranscriptReader::turns(path, fileSystem, std::nullopt).turns);
    ASSERT_GT(whole.size(), 2000U);

    for (const int limit : {1, 7, 50, 1500}) {
        const TurnsPage first = TranscriptTail::page(path, fileSystem, std::nullopt, std::nullopt, limit, ClaudeTranscriptReader::decodeTurn);
        std::ofstream(path, std::ios::app | std::ios::binary) << growing.substr(growing.size() / 2) << userLine("later " + std::to_string(limit));
        std::vector<std::string> joined = textsOf(first.turns);
        ASSERT_TRUE(first.older);
        for (const auto& older : pagedBackward(path, fileSystem, first.older, limit)) joined.push_back(older);
        EXPECT_EQ(joined, whole) << "pages of " << limit;
        std::filesystem::resize_file(path, first.from.end);
    }
}

// Counts the bytes read, for a bound on what a page costs.
class CountingReads final : public FileSystemReading {
public:
    explicit CountingReads(const FileSystemReading& real) : real_(real) {}
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override {
        return real_.contentsOfDirectory(folder);
    }
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override { return real_.metadata(path); }
    Bytes read(const std::filesystem::path& path) const override { return counted(real_.read(path)); }
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override {
        return counted(real_.read(path, from, upTo));
    }
    std::uint64_t taken() {
        const std::uint64_t bytes = bytes_;
        bytes_ = 0;
        return bytes;
    }

private:
    Bytes counted(Bytes bytes) const {
        bytes_ += bytes.size();
        return bytes;
    }
    const FileSystemReading& real_;
    mutable std::uint64_t bytes_ = 0;
};

// In a transcript of 2 GiB each page reads one small stretch before the last: the newest turns
// cost the first window, older pages no more each. A line of 40 MiB in the middle, longer than
// one read may be, is passed over a bounded read at a time, and the turns before it follow.
TEST(TranscriptPages, EachPageOfAHugeTranscriptReadsABoundedStretch) {
    constexpr std::size_t blockSize = 64 * 1024;
    const std::string turns = [] {
        std::string block;
        for (int turn = 0; block.size() < blockSize - 4096; ++turn) block += userLine("question") + assistantLine(std::string(900, 'a'));
        return block;
    }();
    constexpr std::uint64_t blocks = 32 * 1024;  // 2 GiB
    constexpr std::uint64_t longLineBlocks = 640, longLineFrom = blocks - 40 - longLineBlocks;  // 40 MiB
    const auto block = [&](std::uint64_t index) {
        if (index >= longLineFrom && index < longLineFrom + longLineBlocks) return std::string(blockSize, 'L');
        std::string padded = turns + userLine(index == longLineFrom - 1 ? "before the long line" : "block " + std::to_string(index));
        padded.insert(padded.size() - 1, std::string(blockSize - padded.size(), ' '));  // JSON allows the spaces
        return padded;
    };
    const std::filesystem::path path = "/claude/projects/-work-app/long.jsonl";
    testing::RepeatingFile file(path, blocks, block);
    CountingReads counting(file);

    TurnsPage page = TranscriptTail::page(path, counting, std::nullopt, std::nullopt, 50, ClaudeTranscriptReader::decodeTurn);
    EXPECT_EQ(page.turns.size(), 50U);
    EXPECT_EQ(page.turns.front().text, "block " + std::to_string(blocks - 1));
    EXPECT_LE(counting.taken(), TranscriptTail::turnsFirstWindow);
    bool passedOver = false, found = false;
    for (int pages = 1; page.older && !found && pages < 2000; ++pages) {
        page = TranscriptTail::page(path, counting, page.older, std::nullopt, 50, ClaudeTranscriptReader::decodeTurn);
        passedOver = passedOver || (page.older && page.older->withinLine);
        EXPECT_LE(counting.taken(), TranscriptTail::turnsCeiling) << "page " << pages;
        for (const auto& turn : page.turns) found = found || turn.text == "before the long line";
    }
    EXPECT_TRUE(passedOver);
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace kestrow
