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
#include "tests/support/InstrumentedFileSystem.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace kestrow {
namespace {

using testing::InstrumentedFileSystem;
using testing::TempDir;

// This computer's file system, except that reading a file blocks until the reading task is
// cancelled.
std::shared_ptr<InstrumentedFileSystem> blockingFileSystem() {
    auto files = std::make_shared<InstrumentedFileSystem>();
    // The sleep ends early when its task is cancelled. An hour is far longer than the test waits,
    // so no read gets through on its own, and an operation that ignored the cancellation would
    // show as a test that hangs.
    files->beforeRead = [](const std::filesystem::path&) { SystemContinuousClock().sleep(std::chrono::hours(1)); };
    return files;
}

// A long operation to cancel midway; the name labels both its task and the failure trace.
struct Operation {
    std::string name;
    // Runs the operation on the calling task; `home` holds the agents' folders, `files` blocks.
    std::function<void(const std::filesystem::path& home, const std::shared_ptr<InstrumentedFileSystem>& files)> run;
};

// Swaps just the file system of the usual test context, so the provider still looks under the
// given home but blocks as soon as it reads a file there.
ProviderContext blockingContext(const std::filesystem::path& home, std::shared_ptr<InstrumentedFileSystem> files) {
    ProviderContext context = testing::providerContext(home);
    context.fileSystem = std::move(files);
    return context;
}

// Takes any line as a turn, so the result depends on the reading and not on what the lines hold.
std::optional<DecodedTurn> anyTurn(const Bytes&) {
    return DecodedTurn{};
}

// Relative to the home folder, because the test writes the file there and the two tail operations
// read it from there. The file name is the session id that the history line repeats.
const std::filesystem::path claudeTranscript = ".claude/projects/-work-app/6f1f5a0e-9b8e-4a47-9f61-1e1d2c3b4a59.jsonl";

// The first two operations call the transcript reader directly. The other two run a whole provider
// pass, where the cancellation also has to get through the provider's own code.
std::vector<Operation> operations() {
    return {
        {"reading the newest matching line of a transcript",
         [](const std::filesystem::path& home, const std::shared_ptr<InstrumentedFileSystem>& files) {
             TranscriptTail::lastLine<int>(home / claudeTranscript, 64, *files, "user", 1024, std::nullopt,
                                           [](const Bytes&) { return std::optional<int>(1); });
         }},
        {"reading the newest turns of a transcript",
         [](const std::filesystem::path& home, const std::shared_ptr<InstrumentedFileSystem>& files) {
             TranscriptTail::turns(home / claudeTranscript, *files, 5, anyTurn);
         }},
        {"the Claude Code bootstrap pass",
         [](const std::filesystem::path& home, const std::shared_ptr<InstrumentedFileSystem>& files) {
             IndexPass pass;
             ClaudeCodeProvider(blockingContext(home, files)).bootstrap(std::nullopt, pass);
         }},
        {"the Codex bootstrap pass",
         [](const std::filesystem::path& home, const std::shared_ptr<InstrumentedFileSystem>& files) {
             IndexPass pass;
             CodexProvider(blockingContext(home, files)).bootstrap(std::nullopt, pass);
         }},
    };
}

TEST(Cancellation, EveryLongOperationCancelledMidwayEndsAsCancelled) {
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        TempDir home{"kestrow-cancel"};
        // Each operation needs something to read, or it would finish without ever blocking: the
        // transcript and the history serve Claude Code, and the copied fixtures serve Codex.
        home.write(claudeTranscript.string(), "{\"type\":\"user\",\"cwd\":\"/work/app\",\"message\":{\"content\":\"hi\"}}\n");
        home.write(".claude/history.jsonl", "{\"display\":\"hi\",\"project\":\"/work/app\",\"sessionId\":\"6f1f5a0e-9b8e-4a47-9f61-1e1d2c3b4a59\",\"timestamp\":1700000000000}\n");
        std::filesystem::copy(testing::fixturesDirectory() / "codex/root", home / ".codex",
                              std::filesystem::copy_options::recursive);
        // Made anew for each operation, so that the read count below belongs to this one alone.
        auto files = blockingFileSystem();

        // The task borrows the home folder and the file system by reference, so both are declared
        // before it, and value() below waits for it to end while they still exist.
        Task task([&] { operation.run(home.path(), files); }, operation.name);
        // Cancelling at once might stop the task before it had begun. A read count above zero
        // shows that the operation is under way and held in a blocked read.
        ASSERT_TRUE(testing::eventually([&] { return files->reads() > 0; })) << "the operation never read a file";
        task.cancel();
        // value() passes on how the operation ended, so a normal return with an empty answer fails
        // here just as another kind of exception does.
        EXPECT_THROW(task.value(), CancellationError);
    }
}

}  // namespace
}  // namespace kestrow
