/*
 * Tests two clocks behind the same sleep calls: the system one against the kernel's boot time, and
 * the manual one, whose time moves when a test advances it. Tests of the manual clock follow one
 * order: start the sleeping tasks, wait until the clock counts them as sleepers, and then advance
 * or cancel. Cancelling a task has to end its sleep with CancellationError on both clocks.
 */
#include "KestrowBase/ContinuousClock.h"
#include "KestrowBase/Task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <latch>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;
using Instant = ContinuousClock::Instant;

// CLOCK_BOOTTIME also counts the time the machine is suspended, unlike CLOCK_MONOTONIC on Linux.
Duration bootTime() {
    timespec time{};
    clock_gettime(CLOCK_BOOTTIME, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

TEST(SystemContinuousClockTests, ReadsBootTimeAndSleepsAtLeastTheDuration) {
    SystemContinuousClock clock;
    // Readings on both sides of now() bracket it, so the check needs no tolerance.
    Duration before = bootTime();
    Instant now = clock.now();
    Duration after = bootTime();
    EXPECT_GE(now.time_since_epoch(), before);
    EXPECT_LE(now.time_since_epoch(), after);

    Instant start = clock.now();
    clock.sleep(30ms);
    EXPECT_GE(clock.now() - start, 30ms);

    // Zero, negative and past deadlines must return at once; the limit of one second leaves room
    // for a slow machine.
    Instant beforeInstantSleeps = clock.now();
    clock.sleep(0ns);
    clock.sleep(-5s);
    clock.sleepUntil(start);
    EXPECT_LT(clock.now() - beforeInstantSleeps, 1s);
}

TEST(SystemContinuousClockTests, CancellationWakesABlockedSleepAndRefusesANewOne) {
    SystemContinuousClock clock;
    std::latch aboutToSleep(1);
    Task sleeper([&] {
        aboutToSleep.count_down();
        // The longest duration added to the present time would overflow, so this also covers a
        // deadline that cannot be represented.
        clock.sleep(Duration::max());
    });
    aboutToSleep.wait();
    // The latch says only that the sleep is about to start; the pause makes it likely that the
    // task is really blocked when it is cancelled.
    std::this_thread::sleep_for(20ms);
    auto cancelledAt = std::chrono::steady_clock::now();
    sleeper.cancel();
    EXPECT_THROW(sleeper.value(), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, 5s);

    std::latch cancelled(1);
    Task late([&] {
        cancelled.wait();
        // Even a sleep of no length must notice the cancellation instead of returning early. The
        // latch makes sure that the cancel came first.
        clock.sleep(0ns);
    });
    late.cancel();
    cancelled.count_down();
    EXPECT_THROW(late.value(), CancellationError);
}

TEST(ManualContinuousClockTests, SleepersWakeOnlyWhenTimeReachesTheirDeadlines) {
    ManualContinuousClock clock(Instant(100s));
    std::vector<std::unique_ptr<Task>> sleepers;
    for (Duration length : {Duration(1s), Duration(2s), Duration(5s)}) {
        sleepers.push_back(std::make_unique<Task>([&clock, length] { clock.sleep(length); }));
    }
    sleepers.push_back(std::make_unique<Task>([&clock] { clock.sleepUntil(Instant(103s)); }));
    // Advancing earlier would be a race: a task that starts its sleep late would count its length
    // from the later time.
    clock.waitForSleepers(4);

    struct Step {
        Duration advance;
        std::size_t stillAsleep;
    };
    // The deadlines are 101, 102, 105 and 103 s. The clock stops at 100.999 s with four asleep,
    // then at 101, 102 and 103 s with one fewer each time, and at 113 s with none.
    for (Step step : {Step{999ms, 4}, Step{1ms, 3}, Step{1s, 2}, Step{1s, 1}, Step{10s, 0}}) {
        clock.advance(step.advance);
        EXPECT_EQ(clock.sleeperCount(), step.stillAsleep) << "at " << secondsOf(clock.now().time_since_epoch()) << " s";
    }
    for (auto& sleeper : sleepers) {
        EXPECT_NO_THROW(sleeper->value());
    }
    EXPECT_EQ(clock.now(), Instant(113s));

    clock.sleep(0ns);
    clock.sleep(-1s);
    clock.sleepUntil(Instant(50s));
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualContinuousClockTests, APeriodicLoopTicksOncePerAdvance) {
    ManualContinuousClock clock;
    std::atomic<int> ticks = 0;
    Task loop([&] {
        while (true) {
            ++ticks;
            clock.sleep(2s);
        }
    });
    for (int expected = 1; expected <= 5; ++expected) {
        // The loop counts a tick before it sleeps, so once the sleeper is registered the count can
        // be read. Of the six ticks, one comes at the start and five from the advances.
        clock.waitForSleepers(1);
        EXPECT_EQ(ticks, expected);
        clock.advance(2s);
    }
    clock.waitForSleepers(1);
    EXPECT_EQ(ticks, 6);
    loop.cancel();
    EXPECT_THROW(loop.value(), CancellationError);
}

TEST(ManualContinuousClockTests, CancellationWakesASleeperWithoutMovingTime) {
    ManualContinuousClock clock;
    Task sleeper([&] { clock.sleep(Duration::max()); });
    clock.waitForSleepers(1);
    sleeper.cancel();
    EXPECT_THROW(sleeper.value(), CancellationError);
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_EQ(clock.now(), Instant{});
}

TEST(ManualContinuousClockTests, WaitingForSleepersThatNeverComeFails) {
    ManualContinuousClock clock;
    // The limit must run in real time, since nobody advances this clock.
    EXPECT_THROW(clock.waitForSleepers(1, 10ms), std::runtime_error);
}

}  // namespace
}  // namespace kestrow
