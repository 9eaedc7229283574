// Every long operation of the core ends as cancelled when its task is cancelled mid-way: no
// generic handler on the way turns the cancellation into "not found", an empty answer or an error.

#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Locked.h"
#include "KestrowBase/Task.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "KestrowModel/IndexPass.h"
#include "KestrowProviders/ClaudeCode/ClaudeCodeProvider.h"
#include "KestrowProviders/Codex/CodexProvider.h"
#include "KestrowProviders/Kit/TranscriptTail.h"
#include "tests/KestrowProviders/ProviderTestContext.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace kestrow {
namespace {

using testing::TempDir;

// This computer's file system, except that reading a file blocks until the reading task is
// cancelled; it notes that a read has begun.
class BlockingFileSystem final : public FileSystemReading {
public:
    std::vector<std::filesystem::path> contentsOfDirectory(const std::filesystem::path& folder) const override {
        return real_.contentsOfDirectory(folder);
    }
    std::optional<FileMetadata> metadata(const std::filesystem::path& path) const override { return real_.metadata(path); }
    Bytes read(const std::filesystem::path& path) const override {
        block();
        return real_.read(path);
    }
    Bytes read(const std::filesystem::path& path, std::uint64_t from, std::int64_t upTo) const override {
        block();
        return real_.read(path, from, upTo);
    }

    bool hasBlocked() const {
        return blocked_.withLock([](const bool& value) { return value; });
    }

private:
    void block() const {
        blocked_.withLock([](bool& value) { value = true; });
        SystemContinuousClock().sleep(std::chrono::hours(1));
    }

    SystemFileSystem real_;
    mutable Locked<bool> blocked_{false};
};

struct Operation {
    std::string name;
    // Runs the operation on the calling task; `home` holds the agents' folders, `files` blocks.
    std::function<void(const std::filesystem::path& home, const std::shared_ptr<BlockingFileSystem>& files)> run;
};

ProviderContext blockingContext(const std::filesystem::path& home, std::shared_ptr<BlockingFileSystem> files) {
    ProviderContext context = testing::providerContext(home);
    context.fileSystem = std::move(files);
    return context;
}

std::optional<DecodedTurn> anyTurn(const Bytes&) {
    return DecodedTurn{};
}

const std::filesystem::path claudeTranscript = ".claude/projects/-work-app/6f1f5a0e-9b8e-4a47-9f61-1e1d2c3b4a59.jsonl";

std::vector<Operation> operations() {
    return {
        {"reading the newest matching line of a transcript",
         [](const std::filesystem::path& home, const std::shared_ptr<BlockingFileSystem>& files) {
             TranscriptTail::lastLine<int>(home / claudeTranscript, 64, *files, "user", 1024, std::nullopt,
                                           [](const Bytes&) { return std::optional<int>(1); });
         }},
        {"reading the newest turns of a transcript",
         [](const std::filesystem::path& home, const std::shared_ptr<BlockingFileSystem>& files) {
             TranscriptTail::turns(home / claudeTranscript, *files, 5, anyTurn);
         }},
        {"the Claude Code bootstrap pass",
         [](const std::filesystem::path& home, const std::shared_ptr<BlockingFileSystem>& files) {
             IndexPass pass;
             ClaudeCodeProvider(blockingContext(home, files)).bootstrap(std::nullopt, pass);
         }},
        {"the Codex bootstrap pass",
         [](const std::filesystem::path& home, const std::shared_ptr<BlockingFileSystem>& files) {
             IndexPass pass;
             CodexProvider(blockingContext(home, files)).bootstrap(std::nullopt, pass);
         }},
    };
}

TEST(Cancellation, EveryLongOperationCancelledMidwayEndsAsCancelled) {
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        TempDir home{"kestrow-cancel"};
        home.write(claudeTranscript.string(), "{\"type\":\"user\",\"cwd\":\"/work/app\",\"message\":{\"content\":\"hi\"}}\n");
        home.write(".claude/history.jsonl", "{\"display\":\"hi\",\"project\":\"/work/app\",\"sessionId\":\"6f1f5a0e-9b8e-4a47-9f61-1e1d2c3b4a59\",\"timestamp\":1700000000000}\n");
        std::filesystem::copy(testing::fixturesDirectory() / "codex/root", home / ".codex",
                              std::filesystem::copy_options::recursive);
        auto files = std::make_shared<BlockingFileSystem>();

        Task task([&] { operation.run(home.path(), files); }, operation.name);
        ASSERT_TRUE(testing::eventually([&] { return files->hasBlocked(); })) << "the operation never read a file";
        task.cancel();
        EXPECT_THROW(task.value(), CancellationError);
    }
}

}  // namespace
}  // namespace kestrow
