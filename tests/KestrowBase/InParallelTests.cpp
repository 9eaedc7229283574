#include "KestrowBase/InParallel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

// Every index is done exactly once, in chunks of at most the given size, and each worker finishes
// once, on its own thread, after its last chunk: whatever the count, the workers and the chunk.
TEST(InParallelChunks, DoesEveryIndexOnceAndFinishesEachWorkerOnItsThreadAfterItsChunks) {
    struct Case {
        std::size_t count;
        unsigned workers;
        std::size_t chunk;
    };
    for (const Case& test : {Case{0, 4, 8}, Case{5, 4, 8}, Case{1000, 4, 7}, Case{1000, 1, 64}, Case{64, 3, 64},
                             Case{10, 4, 1}}) {
        SCOPED_TRACE(::testing::Message() << test.count << " indices, " << test.workers << " workers, chunks of "
                                          << test.chunk);
        std::vector<int> done(test.count);
        std::vector<std::thread::id> threads(test.workers);
        std::vector<int> finished(test.workers);
        std::mutex mutex;
        bool wrong = false;
        inParallelChunks(
            test.count, test.workers, test.chunk, "test",
            [&](unsigned worker, std::size_t first, std::size_t last) {
                std::lock_guard lock(mutex);
                if (first >= last || last > test.count || last - first > test.chunk || finished[worker] != 0) wrong = true;
                if (threads[worker] == std::thread::id{}) threads[worker] = std::this_thread::get_id();
                if (threads[worker] != std::this_thread::get_id()) wrong = true;
                for (std::size_t index = first; index < last; ++index) ++done[index];
            },
            [&](unsigned worker) {
                std::lock_guard lock(mutex);
                ++finished[worker];
                if (threads[worker] != std::thread::id{} && threads[worker] != std::this_thread::get_id()) wrong = true;
            });
        EXPECT_FALSE(wrong);
        EXPECT_EQ(done, std::vector<int>(test.count, 1));
        EXPECT_EQ(finished, std::vector<int>(test.workers, 1));
    }
}

// A chunk that throws, on the caller's thread or a helper's: the call returns once every worker
// has ended, and rethrows it.
TEST(InParallelChunks, RethrowsWhatAChunkThrewOnceEveryWorkerHasEnded) {
    for (const bool onCaller : {true, false}) {
        SCOPED_TRACE(onCaller ? "the caller's chunk" : "a helper's chunk");
        const std::thread::id caller = std::this_thread::get_id();
        std::mutex mutex;
        std::condition_variable threw;
        int running = 0;
        int thrown = 0;
        EXPECT_THROW(inParallelChunks(
                         400, 4, 4, "test",
                         [&](unsigned, std::size_t, std::size_t) {
                             std::unique_lock lock(mutex);
                             if ((std::this_thread::get_id() == caller) == onCaller && thrown == 0) {
                                 ++thrown;
                                 threw.notify_all();
                                 throw std::runtime_error("a chunk failed");
                             }
                             // Every other thread holds its chunk until the one that throws has
                             // thrown: a helper that was quick would otherwise take every chunk
                             // before the caller took one, and nothing would be thrown.
                             threw.wait(lock, [&] { return thrown > 0; });
                         },
                         [&](unsigned) {
                             std::lock_guard lock(mutex);
                             ++running;
                         }),
                     std::runtime_error);
        std::lock_guard lock(mutex);
        EXPECT_EQ(thrown, 1);
        // The thrower ends without finishing; the others all finished before the call returned.
        EXPECT_EQ(running, 3);
    }
}

}  // namespace
}  // namespace kestrow
