#include "KestrowCore/Indexing/BatchWriteQueue.h"

#include "tests/KestrowCore/Indexing/IndexerWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

using Entry = ProviderRegistry::Entry;
using Ids = std::vector<std::string>;

Entry entryOf(ProviderID provider, std::uint64_t generation) {
    Entry entry;
    entry.instance = ProviderInstance{std::nullopt, provider};
    entry.generation = generation;
    return entry;
}

ResolvedBatch page(ProviderID provider, const std::string& id) { return {oneSession(provider, id), {}, std::nullopt}; }

// The writes a queue made, each as its batches' session ids; the first write waits until `go`.
struct Writes {
    std::mutex mutex;
    std::vector<Ids> made;
    std::vector<bool> remembered;
    std::atomic<bool> go{false};
    // Whether the write of a batch with this id is refused.
    std::string refused;

    BatchWriteQueue::Write write() {
        return [this](std::vector<ResolvedBatch>& batches, const Entry&, bool isRemembered) {
            Ids ids;
            for (const auto& each : batches) ids.push_back(each.batch.sessions.front().id);
            bool first = false;
            {
                std::lock_guard lock(mutex);
                first = made.empty();
                made.push_back(ids);
                remembered.push_back(isRemembered);
            }
            if (first && !eventually([&] { return go.load(); })) throw std::runtime_error("never let go");
            return ids.front() != refused;
        };
    }
};

// A free writer writes a lone batch at once; what waits meanwhile is written a write's worth at a
// time, never two instances together, and everything in order.
TEST(BatchWriteQueue, AFreeWriterWritesWhatWaitsAWritesWorthAtATime) {
    Writes writes;
    const Entry claude = entryOf(ProviderID::claude, 1), codex = entryOf(ProviderID::codex, 2);
    BatchWriteQueue queue(writes.write(), 3, 10, "test writer");
    EXPECT_TRUE(queue.hand(codex, page(ProviderID::codex, "c0"), true));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(writes.mutex);
        return !writes.made.empty();
    })) << "a lone batch waits for others";
    for (const std::string id : {"a0", "a1", "a2", "a3", "a4"}) {
        EXPECT_TRUE(queue.hand(claude, page(ProviderID::claude, id), /*remembered=*/id != "a4"));
    }
    for (const std::string id : {"b0", "b1"}) EXPECT_TRUE(queue.hand(codex, page(ProviderID::codex, id), true));
    writes.go = true;
    EXPECT_TRUE(queue.finish().empty());
    EXPECT_EQ(writes.made, (std::vector<Ids>{{"c0"}, {"a0", "a1", "a2"}, {"a3", "a4"}, {"b0", "b1"}}));
    EXPECT_EQ(writes.remembered, (std::vector<bool>{true, true, false, true})) << "as the write's last batch was handed over";
}

// Once a write of an instance is refused, its later batches (read from the cursors that write
// would have left) are dropped and no more are taken; other instances are written on.
TEST(BatchWriteQueue, ARefusedWriteDropsTheLaterBatchesOfItsInstanceAlone) {
    Writes writes;
    writes.refused = "a0";
    const Entry claude = entryOf(ProviderID::claude, 1), codex = entryOf(ProviderID::codex, 2);
    BatchWriteQueue queue(writes.write(), 1, 10, "test writer");
    EXPECT_TRUE(queue.hand(claude, page(ProviderID::claude, "a0"), true));
    EXPECT_TRUE(queue.hand(claude, page(ProviderID::claude, "a1"), true));
    EXPECT_TRUE(queue.hand(codex, page(ProviderID::codex, "b0"), true));
    writes.go = true;
    ASSERT_TRUE(eventually([&] { return !queue.hand(claude, page(ProviderID::claude, "a2"), true); }));
    EXPECT_TRUE(queue.hand(codex, page(ProviderID::codex, "b1"), true));
    const auto dropped = queue.finish();
    EXPECT_EQ(dropped, (std::unordered_set<ProviderInstance>{claude.instance}));
    EXPECT_EQ(writes.made, (std::vector<Ids>{{"a0"}, {"b0"}, {"b1"}}));
}

}  // namespace
}  // namespace kestrow::testing
