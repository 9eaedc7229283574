#include "KestrowProviders/Kit/LongLineBudget.h"

#include "KestrowBase/Task.h"
#include "KestrowProviders/Kit/JSONLFile.h"
#include "KestrowProviders/Kit/ReadInParallel.h"
#include "KestrowCore/System/SystemFileSystem.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace kestrow::testing {
namespace {

constexpr std::size_t mib = 1024 * 1024;

// Takes a lease of `bytes` on a thread of its own, and holds it until `letGo`.
struct Holder {
    Holder(LongLineBudget& budget, std::size_t bytes)
        : thread([&budget, bytes, this] {
              LongLineBudget::Lease lease = budget.lease(bytes);
              granted = true;
              while (!letGo) std::this_thread::yield();
          }) {}
    ~Holder() {
        letGo = true;
        thread.join();
    }
    std::atomic<bool> granted{false};
    std::atomic<bool> letGo{false};
    std::thread thread;
};

// Leases that fit are held beside each other; one that does not waits for room, in the order
// asked, and a smaller one asked after it waits behind it rather than passing it for good.
TEST(LongLineBudget, LeasesThatFitAreHeldTogetherAndTheRestWaitInTurn) {
    LongLineBudget budget(10);
    LongLineBudget::Lease first = budget.lease(4);
    LongLineBudget::Lease second = budget.lease(4);
    EXPECT_EQ(budget.leased(), 8u);

    Holder large(budget, 6);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Holder small(budget, 1);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    EXPECT_FALSE(large.granted);
    EXPECT_FALSE(small.granted) << "it passed the one before it";

    first.release();
    ASSERT_TRUE(eventually([&] { return large.granted.load(); }));
    EXPECT_EQ(budget.leased(), 10u);
    EXPECT_FALSE(small.granted) << "4 + 6 leave no room for it";
    second.release();
    ASSERT_TRUE(eventually([&] { return small.granted.load(); }));
    EXPECT_EQ(budget.leased(), 7u);
    EXPECT_EQ(budget.mostLeased(), 10u);
}

// A line alone longer than the budget still reads, by itself: its lease is granted when
// nothing else is leased, and others wait for it. A thread that holds a lease is never made to
// wait for another (a reader inside another's line), so neither waits on itself.
TEST(LongLineBudget, ALeaseLargerThanTheBudgetIsGrantedAloneAndAHolderNeverWaits) {
    LongLineBudget budget(10);
    {
        LongLineBudget::Lease held = budget.lease(3);
        Holder huge(budget, 25);
        ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
        EXPECT_FALSE(huge.granted);
        held.release();
        ASSERT_TRUE(eventually([&] { return huge.granted.load(); }));
        EXPECT_EQ(budget.leased(), 25u);

        Holder after(budget, 1);
        ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
        EXPECT_FALSE(after.granted);
        huge.letGo = true;
        ASSERT_TRUE(eventually([&] { return after.granted.load(); }));
    }
    LongLineBudget::Lease outer = budget.lease(10);
    LongLineBudget::Lease inner = budget.lease(10);
    EXPECT_EQ(budget.leased(), 20u);
}

// A waiting lease ends with its task's cancellation, leasing nothing, and lets the one behind
// it have its turn.
TEST(LongLineBudget, ACancelledWaitLeasesNothingAndLetsTheNextGo) {
    LongLineBudget budget(10);
    LongLineBudget::Lease held = budget.lease(8);
    std::atomic<bool> cancelled{false};
    Task waiting([&] {
        try {
            budget.lease(5);
        } catch (const CancellationError&) {
            cancelled = true;
        }
    });
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 1; }));
    Holder behind(budget, 2);
    ASSERT_TRUE(eventually([&] { return budget.waiting() == 2; }));
    waiting.cancel();
    ASSERT_TRUE(eventually([&] { return cancelled.load(); }));
    ASSERT_TRUE(eventually([&] { return behind.granted.load(); }));
    EXPECT_EQ(budget.leased(), 10u);
}

// Eight files with a long line each, read on several threads as the first indexing reads them:
// together the readers hold no more long-line bytes than the budget, one such line at a time,
// and every line arrives whole. (Each had held its own: four lines at the bound at once.)
TEST(LongLineBudget, ReadersOnSeveralThreadsHoldNoMoreLongLinesTogetherThanTheBudget) {
    TempDir dir{"long-lines"};
    constexpr std::size_t lineBytes = 6 * mib;
    constexpr std::size_t files = 8;
    for (std::size_t index = 0; index < files; ++index) {
        std::ofstream out(dir / (std::to_string(index) + ".jsonl"), std::ios::binary);
        out << "{\"short\":1}\n" << std::string(lineBytes, 'a' + static_cast<char>(index)) << "\n{\"short\":2}\n";
    }
    LongLineBudget budget(8 * mib);
    SystemFileSystem fileSystem;
    std::atomic<int> readingLong{0};
    std::atomic<int> mostReadingLong{0};
    const auto lengths = readInParallel<std::vector<std::size_t>>(files, "long-lines", [&](std::size_t index) {
        const JSONLFile file(dir / (std::to_string(index) + ".jsonl"), fileSystem, 64 * mib, budget);
        std::vector<std::size_t> read;
        file.read(std::nullopt, [&](std::string_view line) {
            if (line.size() > JSONLFile::chunkSize) {
                const int now = ++readingLong;
                int most = mostReadingLong;
                while (now > most && !mostReadingLong.compare_exchange_weak(most, now)) {
                }
                // Long enough for the other threads to reach their own long lines meanwhile.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                --readingLong;
            }
            read.push_back(line.size());
        });
        return read;
    });
    for (const auto& read : lengths) EXPECT_EQ(read, (std::vector<std::size_t>{11, lineBytes, 11}));
    EXPECT_EQ(mostReadingLong.load(), 1);
    EXPECT_LE(budget.mostLeased(), budget.bytes());
    EXPECT_GT(budget.mostLeased(), lineBytes) << "the long lines read on a lease";
    EXPECT_EQ(budget.leased(), 0u);
}

}  // namespace
}  // namespace kestrow::testing
