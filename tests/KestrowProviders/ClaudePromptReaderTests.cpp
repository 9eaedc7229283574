#include "KestrowModel/KestrowError.h"
#include "KestrowProviders/ClaudeCode/ClaudePromptReader.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrow {
namespace {

using testing::TempDir;

class ClaudePromptReaderTest : public ::testing::Test {
protected:
    TempDir dir{"claude-root"};
    std::filesystem::path root = asFolderPath(dir.path());
    std::shared_ptr<testing::InstrumentedFileSystem> fileSystem = std::make_shared<testing::InstrumentedFileSystem>();
    ProviderContext context = testing::readerContext(root, fileSystem);
    ClaudePromptReader reader{context, root};
};

TEST_F(ClaudePromptReaderTest, OnlySessionsWithATranscriptHaveASource) {
    DiscoveredSession session{.key = SessionKey::session(ProviderID::claude, "abc"), .provider = ProviderID::claude, .id = "abc"};
    EXPECT_FALSE(ClaudePromptReader::querySource(session));
    session.transcript = "/r/projects/-p/other-name.jsonl";
    EXPECT_EQ(ClaudePromptReader::querySource(session),
              (QuerySource{"claude:transcript:abc", ProviderID::claude, QuerySource::Kind::transcript, "/r/projects/-p/other-name.jsonl"}));
}

TEST_F(ClaudePromptReaderTest, TranscriptSourcesReadAfterTheCursor) {
    const auto path = dir.write("projects/-p/s1.jsonl", R"({"type":"user","message":{"content":"one"}})" "\n");
    const QuerySource source = ClaudeSources::transcript("s1", path);
    const QueryChunk first = reader.readQueries(source, std::nullopt);
    EXPECT_EQ(first.mode, QueryChunk::Mode::replaceAll);
    EXPECT_EQ(first.queries.at(SessionKey::session(ProviderID::claude, "s1")).size(), 1u);

    const QueryChunk again = reader.readQueries(source, first.cursor);
    EXPECT_TRUE(again.queries.empty());
    EXPECT_TRUE(again.pages.empty());
    EXPECT_EQ(again.mode, QueryChunk::Mode::append);
    EXPECT_EQ(again.health, ParseHealth{.sourcesRead = 1});

    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    testing::append(path, R"({"type":"user","message":{"content":"2"}})" "\n");
    EXPECT_EQ(reader.readQueries(source, again.cursor).mode, QueryChunk::Mode::replaceAll);
}

TEST_F(ClaudePromptReaderTest, MissingFilesAreReportedAsTheModelsErrors) {
    const auto missing = root / "projects/-p/gone-id.jsonl";
    try {
        reader.readQueries(ClaudeSources::transcript("whatever", missing), std::nullopt);
        FAIL() << "no error";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::transcriptDeleted(SessionKey::session(ProviderID::claude, "gone-id")));
    }

    QuerySource history = ClaudeSources::history(root);
    history.url = "/elsewhere/named.jsonl";
    try {
        reader.readQueries(history, std::nullopt);
        FAIL() << "no error";
    } catch (const KestrowError& error) {
        EXPECT_EQ(error, KestrowError::unreadableSource(ProviderID::claude, "/elsewhere/named.jsonl", "history.jsonl is not there"));
    }

    const auto unreadable = dir.write("projects/-p/locked.jsonl", "{}\n");
    fileSystem->failMetadata(unreadable, true, EACCES);
    EXPECT_THROW(reader.readQueries(ClaudeSources::transcript("locked", unreadable), std::nullopt), SystemError);
}

TEST_F(ClaudePromptReaderTest, HistorySourceChunksCarryPromptsButNeverPages) {
    dir.write("history.jsonl", R"({"display":"hi","sessionId":"s","timestamp":1000})" "\n");
    const QueryChunk chunk = reader.readQueries(ClaudeSources::history(root), std::nullopt);
    EXPECT_EQ(chunk.source.key, "claude:history");
    EXPECT_EQ(chunk.source.kind, QuerySource::Kind::sharedHistory);
    EXPECT_EQ(chunk.queries.at(SessionKey::session(ProviderID::claude, "s"))[0].text, "hi");
    EXPECT_TRUE(chunk.pages.empty());
}

}  // namespace
}  // namespace kestrow
