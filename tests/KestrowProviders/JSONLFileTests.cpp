#include "KestrowProviders/Kit/JSONLFile.h"

#include "KestrowBase/JsonPaddedText.h"
#include "KestrowBase/Utf8Prefix.h"
#include "KestrowCore/Tunables/PromptStoreTunables.h"
#include "KestrowProviders/ClaudeCode/ClaudeRecords.h"
#include "KestrowProviders/Kit/TolerantDecoder.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow {
namespace {

using testing::append;
using testing::TempDir;

// A pass with the lines it handed over.
struct Collected : JSONLFile::Pass {
    std::vector<Bytes> lines{};
};

std::optional<Collected> readAll(const JSONLFile& file, const std::optional<IngestCursor>& after) {
    std::vector<Bytes> lines;
    auto pass = file.read(after, [&](std::string_view line) { lines.emplace_back(line.begin(), line.end()); });
    if (!pass) return std::nullopt;
    return Collected{std::move(*pass), std::move(lines)};
}

std::vector<std::string> texts(const Collected& pass) {
    std::vector<std::string> lines;
    for (const auto& line : pass.lines) lines.push_back(stringOf(line));
    return lines;
}

class JSONLFileTest : public ::testing::Test {
protected:
    TempDir dir{"jsonl"};
    SystemFileSystem fileSystem;
    std::filesystem::path path = dir / "t.jsonl";
    JSONLFile file{path, fileSystem};
};

TEST_F(JSONLFileTest, MissingFileGivesNoPassAndEmptyFileAPassFromTheStart) {
    EXPECT_FALSE(readAll(file, std::nullopt));
    dir.write("t.jsonl", "");
    const auto pass = readAll(file, std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->lines.empty());
    EXPECT_EQ(pass->mode, QueryChunk::Mode::replaceAll);
    EXPECT_EQ(pass->cursor.offset, 0u);
    EXPECT_FALSE(pass->cursor.state);
}

TEST_F(JSONLFileTest, UnfinishedLineWaitsInTheCursorUntilItsLineFeed) {
    dir.write("t.jsonl", "{\"a\":1}\n\n{\"b\":2}\r\n{\"c\":");
    const auto first = readAll(file, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}\r"}));
    EXPECT_EQ(stringOf(first->cursor.partialLine), "{\"c\":");
    EXPECT_EQ(first->cursor.offset, first->metadata.size);

    append(path, "3}\n{\"d\":4}\n");
    const auto second = readAll(file, first->cursor);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->mode, QueryChunk::Mode::append);
    EXPECT_EQ(texts(*second), (std::vector<std::string>{"{\"c\":3}", "{\"d\":4}"}));
    EXPECT_TRUE(second->cursor.partialLine.empty());

    // Nothing new: no lines, and a cursor that records the file as it is now.
    const auto third = readAll(file, second->cursor);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->lines.empty());
    EXPECT_EQ(third->mode, QueryChunk::Mode::append);
    EXPECT_EQ(third->cursor, second->cursor);
}

// A line still being written past the bound is not carried in the cursor, which is stored at
// every pass: the next pass reads it again from its first byte, and it arrives whole once done.
TEST_F(JSONLFileTest, AnUnfinishedLinePastTheBoundIsReadAgainRatherThanCarried) {
    const std::string start = "{\"a\":1}\n";
    const std::string unfinished = "{\"prompt\":\"" + std::string(PromptStoreTunables::mostPartialLineBytes + 10, 'p');
    dir.write("t.jsonl", start + unfinished);
    const auto first = readAll(file, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"{\"a\":1}"}));
    EXPECT_TRUE(first->cursor.partialLine.empty());
    EXPECT_EQ(first->cursor.offset, start.size());

    const auto still = readAll(file, first->cursor);
    ASSERT_TRUE(still);
    EXPECT_TRUE(still->lines.empty());
    EXPECT_EQ(still->cursor, first->cursor);

    append(path, "\"}\n{\"b\":2}\n");
    const auto done = readAll(file, still->cursor);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->lines.size(), 2u);
    EXPECT_EQ(stringOf(done->lines[0]), unfinished + "\"}");
    EXPECT_EQ(stringOf(done->lines[1]), "{\"b\":2}");
    EXPECT_EQ(done->mode, QueryChunk::Mode::append);
}

// A line longer than the bound is passed over, also while it is still being written: the
// cursor then stays at its first byte, and once its line feed comes it is counted once and the
// lines after it are read. A line of exactly the bound is read.
TEST_F(JSONLFileTest, ALineLongerThanTheBoundIsSkippedAndTheCursorMovesPastIt) {
    constexpr std::size_t bound = 100;
    const JSONLFile bounded{path, fileSystem, bound};
    const std::string atTheBound = "{\"k\":\"" + std::string(bound - 8, 'k') + "\"}";
    ASSERT_EQ(atTheBound.size(), bound);
    const std::string start = "{\"a\":1}\n" + std::string(bound + 1, 'x') + "\n" + atTheBound + "\n";
    dir.write("t.jsonl", start + std::string(bound + 1, 'y'));
    const auto first = readAll(bounded, std::nullopt);
    ASSERT_TRUE(first);
    EXPECT_EQ(texts(*first), (std::vector<std::string>{"{\"a\":1}", atTheBound}));
    EXPECT_EQ(first->oversizedLines, 1u);
    EXPECT_EQ(first->cursor.offset, start.size());
    EXPECT_TRUE(first->cursor.partialLine.empty());

    append(path, "yy\n{\"b\":2}\n{\"c\":");
    const auto second = readAll(bounded, first->cursor);
    ASSERT_TRUE(second);
    EXPECT_EQ(texts(*second), (std::vector<std::string>{"{\"b\":2}"}));
    EXPECT_EQ(second->oversizedLines, 1u);
    EXPECT_EQ(stringOf(second->cursor.partialLine), "{\"c\":");
    EXPECT_EQ(second->cursor.offset, second->metadata.size);
}

TEST_F(JSONLFileTest, ReplacedOrShortenedFileIsReadAgainFromItsFirstByte) {
    dir.write("t.jsonl", "{\"a\":1}\n{\"b\":2}\n{\"part");
    const auto first = readAll(file, std::nullopt);
    ASSERT_TRUE(first);

    // Another file under the same name: the carried partial line belongs to the old one.
    const auto replacement = dir.write("new.jsonl", "{\"x\":1}\n{\"y\":2}\n{\"z\":3}\n{\"w\":4}\n");
    std::filesystem::rename(replacement, path);
    const auto replaced = readAll(file, first->cursor);
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced->cursor.inode, first->cursor.inode);
    EXPECT_EQ(replaced->mode, QueryChunk::Mode::replaceAll);
    EXPECT_EQ(texts(*replaced).size(), 4u);

    ASSERT_EQ(::truncate(path.c_str(), 8), 0);
    const auto shortened = readAll(file, replaced->cursor);
    ASSERT_TRUE(shortened);
    EXPECT_EQ(shortened->mode, QueryChunk::Mode::replaceAll);
    EXPECT_EQ(texts(*shortened), (std::vector<std::string>{"{\"x\":1}"}));
}

TEST_F(JSONLFileTest, InPlaceRewriteOfTheSameSizeIsNotReadAgain) {
    dir.write("t.jsonl", "{\"a\":1}\n");
    const auto first = readAll(file, std::nullopt);
    ASSERT_TRUE(first);
    {
        std::FILE* out = std::fopen(path.c_str(), "r+");
        std::fputs("{\"b\":2}\n", out);
        std::fclose(out);
    }
    const auto second = readAll(file, first->cursor);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->lines.empty());
    EXPECT_EQ(second->mode, QueryChunk::Mode::append);
}

TEST_F(JSONLFileTest, GrowthPastOneChunkArrivesWholeWithLinesAcrossChunkEdges) {
    dir.write("t.jsonl", "{\"start\":true}\n");
    const auto first = readAll(file, std::nullopt);
    ASSERT_TRUE(first);

    // Lines of 1,000 bytes put line feeds on both sides of every 4 MiB edge, and one line of
    // 5 MiB spans a whole chunk.
    std::string grown;
    const std::string filler(990, 'x');
    std::size_t shortLines = 0;
    while (grown.size() < 9 * 1024 * 1024) {
        grown += "{\"f\":\"" + filler + "\"}\n";
        ++shortLines;
    }
    const std::string huge = "{\"huge\":\"" + std::string(5 * 1024 * 1024, 'h') + "\"}";
    grown += huge + "\n";
    append(path, grown);

    const auto second = readAll(file, first->cursor);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->lines.size(), shortLines + 1);
    for (std::size_t i = 0; i < shortLines; ++i) ASSERT_EQ(second->lines[i].size(), filler.size() + 8) << i;
    EXPECT_EQ(stringOf(second->lines.back()), huge);
    EXPECT_EQ(second->cursor.offset, second->metadata.size);
}

// A prompt of a pasted log costs about its line: the line gathered across chunks is parsed where it
// was gathered (it is the padded text declared while it is read), and its record builds of the
// prompt only what the store keeps, escapes and all.
TEST_F(JSONLFileTest, ALongPromptIsParsedWhereItWasGatheredAndBuiltOnlyAsFarAsKept) {
    std::string prompt;
    while (prompt.size() < 6 * 1024 * 1024) prompt += R"(a line of the pasted log \"quoted\" \u00e9\n)";
    const std::string line = R"({"type":"user","message":{"role":"user","content":")" + prompt + R"("}})";
    dir.write("t.jsonl", line + "\n");
    const std::string whole = Json::parse(line)["message"]["content"].get<std::string>();

    TolerantDecoder decoder;
    int read = 0;
    ASSERT_TRUE(file.read(std::nullopt, [&](std::string_view taken) {
        ++read;
        EXPECT_EQ(json::PaddedText::current().data(), taken.data());
        EXPECT_EQ(json::PaddedText::current().size(), line.size());
        const auto record = decoder.decode<ClaudeTranscriptRecord>(taken);
        ASSERT_TRUE(record && record->message && record->message->content && record->message->content->text());
        EXPECT_EQ(*record->message->content->text(), text::utf8Prefix(whole, PromptStoreTunables::mostReadTextBytes));
    }));
    EXPECT_EQ(read, 1);
    EXPECT_TRUE(json::PaddedText::current().empty());
}

TEST(TolerantDecoderTest, CountsSkipsByTypeAndUndecodableLines) {
    struct Record {
        static Record fromJson(const Json& json) {
            if (!json.is_object()) throw json::JsonError("no object");
            return {};
        }
    };
    TolerantDecoder decoder;
    EXPECT_TRUE(decoder.decode<Record>(std::string_view("{}")));
    EXPECT_FALSE(decoder.decode<Record>(std::string_view("[1]")));
    EXPECT_FALSE(decoder.decode<Record>(std::string_view("{broken")));
    decoder.skip(std::nullopt);
    decoder.skip(std::optional<std::string>("assistant"));
    decoder.skip(std::optional<std::string>("assistant"));
    decoder.skip(std::string_view("user:sidechain"));

    ParseHealth expected{.sourcesRead = 1,
                         .undecodableLines = 2,
                         .skippedRecords = {{"«no type»", 1}, {"assistant", 2}, {"user:sidechain", 1}}};
    EXPECT_EQ(decoder.health, expected);
}

}  // namespace
}  // namespace kestrow
