#include "KestrowUI/Usage/PlanUsageWatch.h"

#include "KestrowUI/Usage/FormatWatch.h"
#include "tests/KestrowUI/Base/Settles.h"
#include "tests/support/ManualAwaitableClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

const Date ten = std::chrono::sys_days{std::chrono::year{2026} / 3 / 10} + 10h;

PlanUsage reading(ProviderID provider, Date at, std::vector<PlanUsage::Limit> limits = {}) {
    return {provider, "Pro", std::move(limits), at, PlanUsage::Source::agentServer};
}

PlanUsage::Limit limit(PlanUsage::Window window, double used) { return {std::move(window), used, std::nullopt, std::nullopt}; }

SessionReport report(PlanEvidence evidence, std::vector<PlanUsage::Limit> limits = {}) {
    SessionReport value;
    value.planEvidence = evidence;
    value.limits = std::move(limits);
    return value;
}

using testing::settles;

class PlanUsageWatchTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    // Outlives the watch, whose loops sleep on it.
    ManualAwaitableClock timers;
    PlanUsageWatch watch{defaults};
};

// Nothing is due before the first reading; then an agent is due when its file reading is 15
// minutes old and its last check too, or, with no file reading, until a check has answered.
TEST_F(PlanUsageWatchTest, TheDueRule) {
    EXPECT_TRUE(watch.dueChecks(ten).empty());
    watch.observe(PlanUsageWatch::Readings{{ProviderID::claude, reading(ProviderID::claude, ten)}});
    EXPECT_EQ(watch.dueChecks(ten + 14min), std::vector<ProviderID>{ProviderID::codex});
    EXPECT_EQ(watch.dueChecks(ten + 15min), (std::vector<ProviderID>{ProviderID::claude, ProviderID::codex}));

    watch.record(PlanUsageCheckRun{PlanUsageCheckOutcome::passed(), std::nullopt}, ProviderID::codex, ten);
    EXPECT_EQ(watch.dueChecks(ten + 15min), std::vector<ProviderID>{ProviderID::claude});
    watch.record(PlanUsageCheckRun{PlanUsageCheckOutcome::failed("offline"), std::nullopt}, ProviderID::claude, ten);
    EXPECT_EQ(watch.dueChecks(ten + 15min), std::vector<ProviderID>{ProviderID::claude});

    // Hidden agents and an account proven to pay per use are not checked.
    watch.setShows(false, ProviderID::claude);
    EXPECT_TRUE(watch.dueChecks(ten + 15min).empty());
    watch.setShows(true, ProviderID::claude);
    watch.observe({{ProviderID::claude, report(PlanEvidence::costCharged(ten + 1min))}});
    EXPECT_EQ(watch.hasPlan(ProviderID::claude), false);
    EXPECT_TRUE(watch.readings().get().empty());
    EXPECT_TRUE(watch.dueChecks(ten + 15min).empty());
}

// The loop looks every half second until the first reading, then every tick; it runs due checks
// one at a time, stamps each before it runs, keeps a stopped one back (through the format
// watch's notice) and tries one that could not run again after the interval.
TEST_F(PlanUsageWatchTest, TheCheckLoopOnTheManualClock) {
    Date now = ten;
    auto formats = std::make_shared<FormatWatch>(defaults, ten, "1.0 1");
    watch.formatWatch = formats;
    std::vector<std::pair<ProviderID, Date>> runs;
    auto check = [&](ProviderID provider) -> QCoro::Task<std::optional<PlanUsageCheckRun>> {
        runs.emplace_back(provider, now);
        if (provider == ProviderID::claude) co_return std::nullopt;
        co_return PlanUsageCheckRun{PlanUsageCheckOutcome::stopped("no usage table"), "0.9"};
    };
    watch.check(check, PlanUsageWatch::checkTick, timers, [&] { return now; });
    ASSERT_TRUE(timers.waitForSleepers(1));
    timers.advance(500ms);
    ASSERT_TRUE(timers.waitForSleepers(1));
    EXPECT_TRUE(runs.empty());

    watch.observe(PlanUsageWatch::Readings{});
    timers.advance(500ms);
    ASSERT_TRUE(settles([&] { return runs.size() == 2 && timers.sleepers() == 1; }));
    EXPECT_EQ(runs[0].first, ProviderID::claude);
    EXPECT_EQ(runs[1].first, ProviderID::codex);
    EXPECT_TRUE(formats->hasStoppedUsageCheck(ProviderID::codex));
    ASSERT_EQ(formats->notices.get().size(), 1u);

    // A tick later nothing is due; at 15 minutes the check that could not run is tried again,
    // the stopped one is not.
    now += 60s;
    timers.advance(60s);
    ASSERT_TRUE(timers.waitForSleepers(1));
    EXPECT_EQ(runs.size(), 2u);
    now = ten + 15min;
    timers.advance(60s);
    ASSERT_TRUE(settles([&] { return runs.size() == 3 && timers.sleepers() == 1; }));
    EXPECT_EQ(runs[2].first, ProviderID::claude);
    watch.stop();
    ASSERT_TRUE(settles([&] { return timers.sleepers() == 0; }));
}

// A newer relayed proof of limits puts the session's limits first, keeps the file's others with
// their reading time, and takes the proof's time; an older one leaves the file's reading alone.
TEST_F(PlanUsageWatchTest, RelayedLimitsMergeWithTheFilesReading) {
    const auto fileSession = limit(PlanUsage::Window::session(), 10);
    const auto fileWeek = limit(PlanUsage::Window::weekly(), 30);
    const PlanUsage file = reading(ProviderID::claude, ten, {fileSession, fileWeek});
    watch.observe(PlanUsageWatch::Readings{{ProviderID::claude, file}});
    const auto relayedSession = limit(PlanUsage::Window::session(), 55);

    watch.observe({{ProviderID::claude, report(PlanEvidence::limitsReported(ten - 5min), {relayedSession})}});
    ASSERT_EQ(watch.readings().get().size(), 1u);
    EXPECT_EQ(watch.readings().get()[0], file);

    watch.observe({{ProviderID::codex, report(PlanEvidence::costCharged(ten + 9min))},
                   {ProviderID::claude, report(PlanEvidence::limitsReported(ten + 5min), {relayedSession})},
                   {ProviderID::claude, report(PlanEvidence::costCharged(ten + 5min))}});
    ASSERT_EQ(watch.readings().get().size(), 1u);
    const PlanUsage merged = watch.readings().get()[0];
    EXPECT_EQ(merged.observedAt, ten + 5min);
    EXPECT_EQ(merged.plan, "Pro");
    EXPECT_EQ(merged.source, PlanUsage::Source::sessionResponses);
    ASSERT_EQ(merged.limits.size(), 2u);
    EXPECT_EQ(merged.limits[0], relayedSession);
    EXPECT_EQ(merged.limits[1].window, PlanUsage::Window::weekly());
    EXPECT_EQ(merged.limits[1].updatedAt, ten);
    EXPECT_EQ(watch.hasPlan(ProviderID::claude), true);
    EXPECT_EQ(watch.hasPlan(ProviderID::codex), std::nullopt);
}

// Whether the card is open and which agents are hidden are read at creation and written on
// change only; a hidden agent leaves the shown readings, not the readings.
TEST_F(PlanUsageWatchTest, HiddenAgentsAndTheOpenCardAreKept) {
    watch.observe(PlanUsageWatch::Readings{{ProviderID::claude, reading(ProviderID::claude, ten)},
                                           {ProviderID::codex, reading(ProviderID::codex, ten)}});
    EXPECT_TRUE(watch.isExpanded().get());
    watch.setShows(true, ProviderID::codex);
    EXPECT_FALSE(defaults->value("planUsageHidden.codex"));
    watch.setShows(false, ProviderID::codex);
    watch.setExpanded(false);
    EXPECT_EQ(watch.readings().get().size(), 2u);
    ASSERT_EQ(watch.shownReadings().get().size(), 1u);
    EXPECT_EQ(watch.shownReadings().get()[0].provider, ProviderID::claude);

    defaults->set("planUsageExpanded", "yes");  // not a Bool: open
    PlanUsageWatch again(defaults);
    EXPECT_TRUE(again.isExpanded().get());
    EXPECT_EQ(again.hiddenProviders().get(), std::set<ProviderID>{ProviderID::codex});
    defaults->set("planUsageExpanded", false);
    EXPECT_FALSE(PlanUsageWatch(defaults).isExpanded().get());
}

// A limit's mood holds on at a band's edge from one look to the next.
TEST_F(PlanUsageWatchTest, MoodsHoldFromOneLookToTheNext) {
    PlanUsage::Limit edge{PlanUsage::Window::session(), 61.5, ten + 9000s, std::nullopt};
    edge.usedPercent = 55;
    EXPECT_EQ(watch.mood(edge, ProviderID::claude, ten), PlanUsagePresentation::Mood::allChill);
    edge.usedPercent = 61.5;
    EXPECT_EQ(watch.mood(edge, ProviderID::claude, ten), PlanUsagePresentation::Mood::allChill);
    EXPECT_EQ(watch.mood(edge, ProviderID::codex, ten), PlanUsagePresentation::Mood::keepingAnEye);
}

}  // namespace
}  // namespace kestrow
