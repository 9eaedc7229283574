#include "KestrowUI/Base/InBackgroundWithin.h"

#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <future>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// A call that may hang, on the manual clock: the answer when it comes in time, none once the
// deadline has passed (the window's loop turning all the while), what it threw otherwise.
TEST(InBackgroundWithinTests, AnswersInTimeOrGivesUpAtTheDeadlineAndRethrowsFailures) {
    ManualAwaitableClock clock;

    std::optional<std::optional<int>> quick;
    auto answer = [] { return 42; };
    auto askQuick = [&]() -> QCoro::Task<> { quick = co_await inBackgroundWithin(clock, 2s, answer); };
    auto quickTask = askQuick();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quick.has_value(); }, 10000));
    EXPECT_EQ(*quick, 42);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0; }, 10000)) << "the deadline's sleep ends with the answer";

    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    auto hang = [released] {
        released.wait();
        return std::string("late");
    };
    std::optional<std::optional<std::string>> hung;
    int turns = 0;
    auto askHung = [&]() -> QCoro::Task<> { hung = co_await inBackgroundWithin(clock, 2s, hang); };
    auto hungTask = askHung();
    ASSERT_TRUE(clock.waitForSleepers(1));
    QTimer::singleShot(0, [&] { ++turns; });
    clock.advance(1999ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return turns == 1; }, 10000));
    EXPECT_FALSE(hung.has_value()) << "still waiting before the deadline";
    clock.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hung.has_value(); }, 10000));
    EXPECT_EQ(*hung, std::nullopt);
    release.set_value();

    bool threw = false;
    auto fail = []() -> int { throw std::runtime_error("broken disk"); };
    auto askFailing = [&]() -> QCoro::Task<> {
        try {
            co_await inBackgroundWithin(clock, 2s, fail);
        } catch (const std::runtime_error&) {
            threw = true;
        }
    };
    auto failingTask = askFailing();
    ASSERT_TRUE(QTest::qWaitFor([&] { return threw; }, 10000));
    // The deadline's sleep ends on a later turn once the call has answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.sleepers() == 0 && background::pool().activeThreadCount() == 0; },
                                10000));
}

}  // namespace
}  // namespace kestrow
