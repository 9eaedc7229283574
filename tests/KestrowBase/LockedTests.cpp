/*
 * Checks two holders whose value is reached through closures passed to withLock, under real thread
 * contention. One test hammers a counter from eight threads and expects the exact total. The other
 * lets four threads race to empty a cell, while a barrier starts each round, judges the previous
 * one and refills the cell.
 */
#include "KestrowBase/Locked.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <utility>
#include <vector>

namespace kestrow {
namespace {

TEST(LockedTests, ConcurrentIncrementsAreNeverLost) {
    constexpr int threadCount = 8;
    constexpr int incrementsEach = 20000;
    Locked<long> counter(0);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; ++thread) {
        threads.emplace_back([&] {
            for (int increment = 0; increment < incrementsEach; ++increment) {
                counter.withLock([](long& value) { ++value; });
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // 8 threads times 20000 increments must give exactly 160000; a single lost update makes the
    // total smaller.
    EXPECT_EQ(counter.withLock([](const long& value) { return value; }), long{threadCount} * incrementsEach);
}

TEST(LockedTests, ReadAndClearHandsTheOldValueToExactlyOneRacer) {
    constexpr int racerCount = 4;
    constexpr int rounds = 500;
    LockedValue<int> cell(0);
    std::atomic<int> winners = 0;
    std::atomic<int> badRounds = 0;
    int round = 0;
    // Runs once all racers have finished the previous round: checks it, then refills the cell.
    std::barrier start(racerCount, [&]() noexcept {
        // Round 0 has no race behind it, so its zero winners must not count as bad. The exchange
        // also resets the count for the next round.
        if (round > 0 && winners.exchange(0) != 1) {
            ++badRounds;
        }
        ++round;
        cell.withLock([&](int& value) { value = round; });
    });
    std::vector<std::thread> racers;
    for (int racer = 0; racer < racerCount; ++racer) {
        racers.emplace_back([&] {
            for (int attempt = 1; attempt <= rounds; ++attempt) {
                start.arrive_and_wait();
                // Reading and clearing must share one withLock call; with two calls, two racers
                // could both see the same non-zero value.
                int old = cell.withLock([](int& value) { return std::exchange(value, 0); });
                if (old != 0) {
                    ++winners;
                    if (old != attempt) {
                        ++badRounds;
                    }
                }
            }
        });
    }
    for (auto& racer : racers) {
        racer.join();
    }
    EXPECT_EQ(badRounds.load(), 0);
    // No barrier phase follows round 500, so its single winner is still in the counter and is
    // checked here.
    EXPECT_EQ(winners.load(), 1) << "last round";
}

}  // namespace
}  // namespace kestrow
