/*
 * Exercises two clocks whose sleeps are awaited by coroutines, one moved by hand with advance and
 * one running on real time. The manual tests start sleeping tasks, wait until the clock counts
 * them, then advance or cancel and read what the coroutines wrote to captured locals. Those locals
 * and the clock are declared before the tasks that refer to them, so they outlive them. A stop
 * token passed to sleep turns cancellation into a CancellationError at the co_await.
 */
#include "KestrowUI/Base/AwaitableClock.h"
#include "KestrowUI/Base/UITask.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

TEST(ManualAwaitableClockTests, AdvanceResumesDueSleepersInDeadlineOrderAndLeavesTheOthers) {
    ManualAwaitableClock clock;
    std::vector<std::string> woke;
    auto sleeper = [&](std::string name, std::chrono::seconds duration) {
        // name and duration are copied because sleeper's parameters are gone while the coroutine
        // still sleeps.
        return UITask([&clock, &woke, name, duration](std::stop_token) -> QCoro::Task<> {
            co_await clock.sleep(duration);
            woke.push_back(name);
        });
    };
    UITask late = sleeper("late", 5s);
    UITask early = sleeper("early", 2s);
    UITask middle = sleeper("middle", 3s);
    // All three must be asleep before time moves, so that their deadlines are 5 s, 2 s and 3 s
    // from the start.
    ASSERT_TRUE(clock.waitForSleepers(3));

    clock.advance(1s);
    EXPECT_TRUE(woke.empty());
    clock.advance(2s);  // at 3 s: early and middle, in deadline order, before advance returns
    EXPECT_EQ(woke, (std::vector<std::string>{"early", "middle"}));
    EXPECT_EQ(clock.sleepers(), 1u);
    clock.advance(10s);
    EXPECT_EQ(woke, (std::vector<std::string>{"early", "middle", "late"}));
    EXPECT_EQ(clock.sleepers(), 0u);
    EXPECT_EQ(clock.now(), AwaitableClock::Instant{} + 13s);

    // A sleep of nothing does not wait for the clock at all.
    UITask none([&](std::stop_token) -> QCoro::Task<> {
        co_await clock.sleep(0s);
        woke.push_back("none");
    });
    // Nothing advances the clock or runs the event loop in between, so the task must finish during
    // its construction.
    EXPECT_EQ(woke.back(), "none");
}

TEST(ManualAwaitableClockTests, AStoppedSleepEndsEarlyWithCancellationAndLeavesTheClock) {
    ManualAwaitableClock clock;
    std::optional<std::string> outcome;
    UITask task([&](std::stop_token stop) -> QCoro::Task<> {
        try {
            co_await clock.sleep(1h, stop);
            outcome = "slept";
        } catch (const CancellationError&) {
            outcome = "cancelled";
        }
    });
    ASSERT_TRUE(clock.waitForSleepers(1));
    task.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, "cancelled");
    EXPECT_EQ(clock.sleepers(), 0u);
    // Passes the abandoned 1 h deadline, which must not change the outcome.
    clock.advance(2h);
    EXPECT_EQ(outcome, "cancelled");

    // Already stopped: it does not sleep at all.
    std::stop_source stopped;
    stopped.request_stop();
    auto sleepStopped = [&]() -> QCoro::Task<bool> {
        try {
            co_await clock.sleep(1s, stopped.get_token());
        } catch (const CancellationError&) {
            co_return true;
        }
        co_return false;
    };
    EXPECT_TRUE(QCoro::waitFor(sleepStopped()));
    EXPECT_FALSE(clock.waitForSleepers(1, 20ms));
}

TEST(TimerAwaitableClockTests, ASleepNeverEndsBeforeItsDurationAndAStopEndsALongOneAtOnce) {
    TimerAwaitableClock clock;
    auto began = clock.now();
    auto shortSleep = [&]() -> QCoro::Task<> { co_await clock.sleep(30ms); };
    QCoro::waitFor(shortSleep());
    // began precedes the sleep, so start-up delay only lengthens the span; no upper bound is
    // checked, so a slow machine still passes.
    EXPECT_GE(clock.now() - began, 30ms);

    std::optional<std::string> outcome;
    UITask task([&](std::stop_token stop) -> QCoro::Task<> {
        try {
            co_await clock.sleep(1h, stop);
            outcome = "slept";
        } catch (const CancellationError&) {
            outcome = "cancelled";
        }
    });
    task.cancel();
    // qWaitFor gives up after 5 s by default, so an uncancelled 1 h sleep fails here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.has_value(); }));
    EXPECT_EQ(outcome, "cancelled");
}

}  // namespace
}  // namespace kestrow
