#include "KestrowUI/Usage/UsageCounters.h"

#include "KestrowCore/System/FileUserDefaults.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

namespace kestrow::testing {
namespace {

using namespace std::chrono_literals;

const Date start = Date{} + std::chrono::hours(24 * 365 * 56);
const UsageWeek::Event overview = UsageWeek::Event::used(UsageWeek::Feature::overview);

std::optional<UsageWeek> storedWeek(const std::filesystem::path& file) {
    auto bytes = FileUserDefaults(file).bytes(UsageCounters::weekKey);
    return bytes ? UsageWeek::decoded(*bytes) : std::nullopt;
}

// Events count only while the person shares and the copy can send them; the counted week is
// in the settings file, read back by a later run.
TEST(UsageCounters, CountsOnlyWhileSharingAndKeepsTheWeekInTheSettingsFile) {
    TempDir folder("usage");
    const auto file = folder / "defaults.json";
    Date now = start;
    {
        UsageCounters disabled(std::make_shared<FileUserDefaults>(file), false, [&] { return now; });
        disabled.setSharingFromSettings(true);
        disabled.record(overview);
        EXPECT_FALSE(disabled.sharing.get());
        EXPECT_FALSE(disabled.week.get());
    }
    EXPECT_FALSE(FileUserDefaults(file).value(UsageCounters::shareDetailsKey)) << "a disabled copy writes nothing";
    {
        UsageCounters counters(std::make_shared<FileUserDefaults>(file), true, [&] { return now; });
        counters.record(overview);
        EXPECT_FALSE(counters.week.get()) << "not sharing: nothing is counted";
        counters.setSharingFromSettings(true);
        EXPECT_TRUE(counters.questionAnswered.get());
        counters.record(overview);
        counters.record(overview);
        ASSERT_TRUE(counters.week.get());
        EXPECT_EQ(counters.week.get()->counts.at("feature.overview"), 2);
        EXPECT_EQ(counters.week.get()->counts.at("running"), 1) << "a fresh week counts this run";
    }
    const std::optional<UsageWeek> kept = storedWeek(file);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->start, start);
    auto laterDefaults = std::make_shared<FileUserDefaults>(file);
    UsageCounters later(laterDefaults, true, [&] { return now; });
    EXPECT_EQ(later.week.get(), kept);
    later.setSharingFromSettings(false);
    EXPECT_FALSE(later.week.get());
    laterDefaults->flush();
    EXPECT_FALSE(storedWeek(file)) << "turning sharing off drops the week";
}

// A week older than seven days (checks not automatic) or starting over a day ahead is dropped
// unsent at the next event.
TEST(UsageCounters, AStaleOrFutureWeekBeginsAgainAtTheNextEvent) {
    struct Case {
        const char* name;
        std::chrono::seconds after;
        bool automatic;
        bool freshWeek;
    };
    for (const Case& c : {Case{"just under a week", 604'799s, false, false}, Case{"a week", 604'800s, false, true},
                          Case{"a week, checks automatic", 604'800s, true, false},
                          Case{"a day ahead", -86'400s, false, false}, Case{"more than a day ahead", -86'401s, true, true}}) {
        SCOPED_TRACE(c.name);
        Date now = start;
        UsageCounters counters(std::make_shared<InMemoryUserDefaults>(), true, [&] { return now; });
        counters.checksAutomatically = [&] { return c.automatic; };
        counters.setSharingFromSettings(true);
        counters.record(overview);
        now = start + c.after;
        counters.record(overview);
        EXPECT_EQ(counters.week.get()->start, c.freshWeek ? now : start);
        EXPECT_EQ(counters.week.get()->counts.at("feature.overview"), c.freshWeek ? 1 : 2);
    }
}

TEST(UsageWeek, AStoredWeekThatIsNotWellFormedReadsAsNone) {
    UsageWeek week(start);
    week.record(UsageWeek::Event::newSession(ProviderID::claude, "1.0.3", false));
    week.record(UsageWeek::Event::hostedBy(UsageWeek::Hosting::pathTmux));
    EXPECT_EQ(UsageWeek::decoded(week.encoded()), week);
    for (const char* bad : {"", "[]", "{\"start\": 1}", "{\"start\": \"x\", \"counts\": {}}",
                            "{\"start\": 1, \"counts\": {\"running\": -1}}", "{\"start\": 1, \"counts\": {\"running\": 1.5}}"}) {
        EXPECT_FALSE(UsageWeek::decoded(bytesOf(bad))) << bad;
    }
    UsageWeek other(start - 10s);
    other.record(UsageWeek::Event::running());
    other.record(UsageWeek::Event::newSession(ProviderID::claude, "1.0.3", false));
    const UsageWeek both = week.merged(other);
    EXPECT_EQ(both.start, start - 10s);
    EXPECT_EQ(both.counts.at("new.claude.1.0.3.local"), 2);
    EXPECT_EQ(both.counts.at("running"), 1);
}

// Counting a corrupt stored week starts afresh rather than failing.
TEST(UsageCounters, ACorruptStoredWeekStartsAFreshOne) {
    auto defaults = std::make_shared<InMemoryUserDefaults>();
    defaults->set(UsageCounters::shareDetailsKey, true);
    defaults->set(UsageCounters::weekKey, bytesOf("not json"));
    UsageCounters counters(defaults, true, [] { return start; });
    ASSERT_TRUE(counters.week.get());
    EXPECT_EQ(counters.week.get()->start, start);
    EXPECT_TRUE(counters.week.get()->counts.empty());
}

}  // namespace
}  // namespace kestrow::testing
