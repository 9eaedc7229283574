#include "KestrowBase/Json.h"
#include "KestrowProviders/ClaudeCode/QueuedPrompts.h"
#include "tests/KestrowProviders/ClaudeReaderSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kestrow {
namespace {

std::string operation(const std::string& op, const std::optional<std::string>& content = std::nullopt, bool sidechain = false,
                      const char* timestamp = "2025-03-01T10:00:00Z") {
    Json line{{"type", "queue-operation"}, {"operation", op}, {"timestamp", timestamp}};
    if (content) line["content"] = *content;
    if (sidechain) line["isSidechain"] = true;
    return line.dump();
}

std::vector<std::string> queued(const std::vector<std::string>& lines) {
    std::vector<Bytes> bytes;
    for (const auto& line : lines) bytes.push_back(bytesOf(line));
    std::vector<std::string> texts;
    for (const auto& prompt : ClaudeQueuedPrompts::fold(bytes)) {
        EXPECT_EQ(prompt.id, static_cast<int>(texts.size()));
        texts.push_back(prompt.text);
    }
    return texts;
}

TEST(QueuedPromptsTest, OperationsFoldIntoTheWaitingQueue) {
    using Lines = std::vector<std::string>;
    const std::pair<Lines, Lines> cases[] = {
        {{operation("enqueue", "x"), operation("enqueue", "y"), operation("enqueue", "x"), operation("remove", "x")}, {"y", "x"}},
        {{operation("enqueue", "x"), operation("dequeue")}, {}},
        {{operation("dequeue"), operation("enqueue", "a")}, {"a"}},
        {{operation("enqueue", "x"), operation("enqueue", "y"), operation("popAll"), operation("enqueue", "z")}, {"z"}},
        {{operation("enqueue", "x", true), operation("enqueue"), operation("shuffle", "x"), "{broken"}, {}},
        {{operation("enqueue", "a"), R"({"type":"user","message":{"content":"a"}})", operation("dequeue", "missing")}, {"a"}},
    };
    for (const auto& [lines, expected] : cases) EXPECT_EQ(queued(lines), expected) << lines.front();
}

TEST(QueuedPromptsTest, UnparseableTimeStillQueuesThePrompt) {
    const auto prompts = ClaudeQueuedPrompts::fold({bytesOf(operation("enqueue", "a", false, "soon")),
                                                    bytesOf(operation("enqueue", "b"))});
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_FALSE(prompts[0].queuedAt);
    EXPECT_EQ(prompts[1].queuedAt, dateFromSecondsSince1970(1'740'823'200));
}

TEST(QueuedPromptsTest, OnlyTheLastMebibyteOfTheTranscriptCounts) {
    testing::TempDir dir{"queue"};
    SystemFileSystem fileSystem;
    EXPECT_TRUE(ClaudeQueuedPrompts::of(dir / "none.jsonl", fileSystem).empty());

    const auto path = dir / "t.jsonl";
    {
        std::ofstream out(path, std::ios::binary);
        out << operation("enqueue", "before the window") << "\n";
        const std::string noise = Json{{"type", "progress"}, {"data", std::string(500, 'n')}}.dump() + "\n";
        for (std::size_t written = 0; written < 1100 * 1024; written += noise.size()) out << noise;
        out << operation("enqueue", "first inside") << "\n" << operation("enqueue", "second inside") << "\n" << operation("remove") << "\n";
    }
    const auto prompts = ClaudeQueuedPrompts::of(path, fileSystem);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "second inside");

    testing::InstrumentedFileSystem failing;
    failing.failReading(path);
    EXPECT_THROW(ClaudeQueuedPrompts::of(path, failing), SystemError);
}

}  // namespace
}  // namespace kestrow
