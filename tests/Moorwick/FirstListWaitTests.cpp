/*
 * Drives FirstListWait on a manual clock, with the list drawn before the wait, during it or not at
 * all, so that the one-second bound is tested without real waiting.
 */
#include "Moorwick/FirstListWait.h"

#include "KestrowUI/Base/UITask.h"
#include "tests/support/ManualAwaitableClock.h"

#include <gtest/gtest.h>

#include <QTest>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

// The first index pass starts once the first list is drawn, and never waits longer than the bound.
TEST(FirstListWaitTests, EndsWhenTheListIsDrawnOrOnceTheLongestWaitHasPassed) {
    enum class Drawn { before, during, never };
    struct Case {
        const char* name;
        Drawn drawn;
    };
    for (const Case& item : {Case{"drawn before the wait", Drawn::before}, Case{"drawn while waiting", Drawn::during},
                             Case{"never drawn", Drawn::never}}) {
        SCOPED_TRACE(item.name);
        auto clock = std::make_shared<ManualAwaitableClock>();
        FirstListWait wait(clock, 1s);
        if (item.drawn == Drawn::before) wait.drawn();
        bool ended = false;
        // The body starts during construction, so a wait that need not sleep has ended by the next
        // line. The task is declared after what it captures by reference and is therefore
        // destroyed first.
        UITask waiting([&](std::stop_token) -> QCoro::Task<> {
            co_await wait.wait();
            ended = true;
        });
        if (item.drawn == Drawn::before) {
            EXPECT_TRUE(ended) << "no sleep at all";
            EXPECT_EQ(clock->sleepers(), 0u);
            continue;
        }
        ASSERT_TRUE(clock->waitForSleepers(1));
        // One millisecond short of the bound: 999 + 1 = 1000 ms ends the undrawn case, while the
        // drawn one must end without that last step.
        clock->advance(999ms);
        EXPECT_FALSE(ended);
        if (item.drawn == Drawn::during) {
            wait.drawn();
        } else {
            clock->advance(1ms);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
        // The sleep must not linger after an early end; in the drawn case its time never comes.
        EXPECT_TRUE(QTest::qWaitFor([&] { return clock->sleepers() == 0; }, 10000));
        // Running into the bound ends the wait but does not count as drawn.
        EXPECT_EQ(wait.hasDrawn(), item.drawn == Drawn::during);
    }
}

}  // namespace
}  // namespace kestrow::testing
