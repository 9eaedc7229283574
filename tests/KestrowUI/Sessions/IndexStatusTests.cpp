#include "KestrowUI/Sessions/IndexStatus.h"

#include "KestrowUI/Base/Observable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrow::testing {
namespace {

// How often observers of the latch were told of a change, counted across renders.
int changesSeen(IndexStatus& status, const std::function<void()>& act) {
    int changes = 0;
    std::function<void()> follow = [&] {
        withObservationTracking([&] { status.hasSettled(); }, [&] {
            ++changes;
            follow();
        });
    };
    follow();
    act();
    return changes;
}

TEST(IndexStatusTests, RunsWaitingActionsOnceInOrderWhenItSettles) {
    IndexStatus status(false);
    std::vector<std::string> ran;
    status.whenSettled([&] { ran.push_back("arrange tiers"); });
    status.whenSettled([&] { ran.push_back("select first"); });
    EXPECT_TRUE(ran.empty());

    EXPECT_EQ(changesSeen(status, [&] {
                  status.settled();
                  status.settled();
              }),
              1);
    EXPECT_TRUE(status.hasSettled());
    EXPECT_EQ(ran, (std::vector<std::string>{"arrange tiers", "select first"}));
}

TEST(IndexStatusTests, WorkRegisteredAfterSettlingRunsAtOnce) {
    IndexStatus status(false);
    std::vector<std::string> ran;
    // An action that registers another while it runs: the latch has settled by then.
    status.whenSettled([&] {
        ran.push_back("first");
        status.whenSettled([&] { ran.push_back("registered while settling"); });
    });
    status.settled();
    status.whenSettled([&] { ran.push_back("late"); });
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "registered while settling", "late"}));

    IndexStatus born(true);
    int runs = 0;
    born.whenSettled([&] { ++runs; });
    EXPECT_EQ(changesSeen(born, [&] { born.settled(); }), 0);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace kestrow::testing
