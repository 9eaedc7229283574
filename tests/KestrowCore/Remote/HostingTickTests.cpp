#include "KestrowCore/Remote/HostingTick.h"
#include "KestrowCore/Remote/HostingTickCast.h"

#include <gtest/gtest.h>

namespace kestrow {
namespace {

TEST(HostingTickTests, StartsAreTicksWhenKnownElsePrintedTimesAndOnlyForPidFiles) {
    const HostingTick tick = HostingTick::of(
        {{"ks-a", {RemotePane{"ks-a", 7, false}}}}, {{"e1", 10}, {"e2", 11}, {"e3", 12}, {"e4", 10}},
        {{10, 4242u, "Mon Jan  1 00:00:00 2024"}, {11, std::nullopt, "Tue Jan 2 00:00:00 2024"}, {12, {}, {}},
         {13, 99u, {}}});
    EXPECT_EQ(tick.panes.at("ks-a").front().pid, 7);
    EXPECT_EQ(tick.pidFiles.size(), 4u);
    // A pid seen with neither start is left out of the starts, and one no pid file names too.
    EXPECT_EQ(tick.starts, (std::map<std::int32_t, std::string>{{10, "4242"}, {11, "Tue Jan 2 00:00:00 2024"}}));
    EXPECT_EQ(tick.agents,
              (std::map<std::int32_t, std::string>{{10, "4242"}, {11, "Tue Jan 2 00:00:00 2024"}, {12, ""}, {13, "99"}}));
    // A tick without agents is another tick than one with none seen.
    EXPECT_NE(HostingTick{}, HostingTick::of({}, {}, {}));
}

TEST(HostingTickTests, ASubscriberThatFallsBehindKeepsTheNewestSixteenAndAGoneOneIsDropped) {
    HostingTickCast cast;
    Stream<HostingTick> slow = cast.stream();
    {
        Stream<HostingTick> gone = cast.stream();
    }
    for (std::int32_t pid = 1; pid <= 20; ++pid) cast.send(HostingTick{{}, {{"e", pid}}});
    Stream<HostingTick> late = cast.stream();
    cast.send(HostingTick{{}, {{"e", 21}}});
    for (std::int32_t pid = 6; pid <= 21; ++pid) EXPECT_EQ(slow.next()->pidFiles.at("e"), pid);
    EXPECT_EQ(late.next()->pidFiles.at("e"), 21) << "a subscriber sees nothing sent before it came";
}

}  // namespace
}  // namespace kestrow
