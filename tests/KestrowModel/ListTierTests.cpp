/*
 * Checks how moments are cut into calendar days, how days with prompts are counted, and how a
 * session lands in the recent or the earlier tier. The three build on each other: a calendar finds
 * midnights, the working days are made from prompt dates with that calendar, and the tier rule
 * takes both. Most tests share one fixed-offset calendar, so they don't depend on the host's zone;
 * the local calendar test changes the process-wide TZ variable and must put it back.
 */
#include "KestrowModel/ListTier.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kestrow {
namespace {

using namespace std::chrono_literals;

// Days of a calendar two hours east of UTC, counted from a Monday midnight there.
const DayCalendar calendar = DayCalendar::fixedOffset(2h);
// Midnight two hours east of UTC is 22:00 UTC of the day before, hence the subtraction.
const Date monday = Date{} + std::chrono::days(20000) - 2h;

// The default of noon keeps a date well away from both midnights when only its day matters.
Date on(int day, std::chrono::hours hour = 12h) { return monday + std::chrono::days(day) + hour; }

TEST(DayCalendarTest, DaysBeginAtTheCalendarsMidnight) {
    EXPECT_EQ(calendar.startOfDay(on(0, 0h)), monday);
    EXPECT_EQ(calendar.startOfDay(on(0, 23h)), monday);
    // One second before the next midnight, 23:59:59, still belongs to day 0.
    EXPECT_EQ(calendar.startOfDay(on(1, 0h) - 1s), monday);
    EXPECT_EQ(calendar.startOfDay(on(1, 0h)), monday + std::chrono::days(1));
}

// The local calendar's midnight is the one mktime gives, in zones whose offset changes at
// midnight (forwards and back), by half an hour, or by a whole day, and in zones without changes.
TEST(DayCalendarTest, LocalMidnightIsTheCLibrarysOwn) {
    const auto mktimeMidnight = [](Date date) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(date);
        std::tm local{};
        localtime_r(&seconds, &local);
        local.tm_hour = 0;
        local.tm_min = 0;
        local.tm_sec = 0;
        // With -1 mktime works out itself whether summer time holds at midnight. The flag
        // localtime_r set for the given moment can be wrong there on a day when the clocks change.
        local.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&local));
    };
    const char* const before = std::getenv("TZ");
    // Copied into a string because the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::optional<std::string> kept = before ? std::optional<std::string>(before) : std::nullopt;
    // 2010-12-01 to 2012-12-31 in steps that fall at every time of day in turn.
    const Date first = std::chrono::system_clock::from_time_t(1291161600);
    const Date last = std::chrono::system_clock::from_time_t(1356998400);
    // The last entry is a POSIX rule, not a zone name: its clocks change at 0:00 on the second
    // Sunday of March and the first Sunday of November.
    for (const char* zone : {"Europe/Berlin", "America/Havana", "America/Sao_Paulo", "Australia/Lord_Howe",
                             "Pacific/Apia", "Asia/Kolkata", "UTC", "XST3XDT,M3.2.0/0,M11.1.0/0"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        const DayCalendar calendar = DayCalendar::current();
        int differing = 0;
        // 97 shares no factor with the 1440 minutes of a day, so 1440 steps, or 97 days, visit
        // each minute once. A zone is given up after three differences to keep the output short.
        for (Date date = first; date < last && differing < 3; date += 97min) {
            const Date midnight = calendar.startOfDay(date);
            if (midnight == mktimeMidnight(date)) continue;
            ++differing;
            ADD_FAILURE() << "at " << std::chrono::system_clock::to_time_t(date) << ": "
                          << std::chrono::system_clock::to_time_t(midnight) << " against "
                          << std::chrono::system_clock::to_time_t(mktimeMidnight(date));
        }
    }
    // An unset TZ and an empty one mean different things, so a variable that was absent is removed
    // again.
    if (kept) {
        ::setenv("TZ", kept->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// start(n) is the midnight of the nth newest day that has a prompt. The dates come unsorted, and
// the two on day 2 count once, so n = 3 reaches back to day 0.
TEST(WorkingDaysTest, CountsOnlyDaysWithPrompts) {
    // Prompts on days 0, 2 (twice) and 9; nothing between.
    const WorkingDays days({on(2, 9h), on(0), on(9), on(2, 18h)}, calendar);
    EXPECT_EQ(days.start(1), calendar.startOfDay(on(9)));
    EXPECT_EQ(days.start(2), calendar.startOfDay(on(2)));
    EXPECT_EQ(days.start(3), calendar.startOfDay(on(0)));
    EXPECT_EQ(days.start(7), calendar.startOfDay(on(0))) << "fewer days than asked: the oldest";
    EXPECT_EQ(days.start(0), std::nullopt);
    EXPECT_EQ(WorkingDays({}, calendar).start(7), std::nullopt);
}

TEST(ListTierRuleTest, RecentWhenRunningPinnedPromptedLatelyOrComeBackTo) {
    // Working days 0..9, one prompt each: the 3 newest begin on day 7, the 7 newest on day 3.
    std::vector<Date> prompts;
    for (int day = 0; day < 10; ++day) prompts.push_back(on(day));
    const WorkingDays days(prompts, calendar);
    struct Case {
        const char* name;
        std::optional<ThreadActivity> activity;
        bool pinned;
        bool live;
        int lastActivityDay;
        ListTier expected;
    };
    const std::vector<Case> cases{
        {"prompted on the third newest working day", ThreadActivity{on(7, 1h), false}, false, false, 0, ListTier::recent},
        {"prompted the day before", ThreadActivity{on(6, 23h), false}, false, false, 9, ListTier::earlier},
        {"come back to within seven working days", ThreadActivity{on(3), true}, false, false, 0, ListTier::recent},
        {"come back to too long ago", ThreadActivity{on(2), true}, false, false, 0, ListTier::earlier},
        {"old but pinned", ThreadActivity{on(0), false}, true, false, 0, ListTier::recent},
        {"old but running", ThreadActivity{on(0), false}, false, true, 0, ListTier::recent},
        {"no prompts, recent activity", std::nullopt, false, false, 8, ListTier::recent},
        {"no prompts, old activity", std::nullopt, false, false, 1, ListTier::earlier},
    };
    // Activity on day 9 doesn't lift a session last prompted on day 6; the last activity decides
    // only in the cases without a thread activity.
    for (const auto& each : cases) {
        SessionSummary session{SessionKey::session(ProviderID::claude, "s")};
        session.isPinned = each.pinned;
        session.lastActivityAt = on(each.lastActivityDay);
        EXPECT_EQ(ListTierRule::tier(session, each.activity, days, each.live, calendar), each.expected) << each.name;
    }
    SessionSummary unprompted{SessionKey::session(ProviderID::claude, "s")};
    EXPECT_EQ(ListTierRule::tier(unprompted, std::nullopt, WorkingDays({}, calendar), false, calendar), ListTier::recent)
        << "nothing to count by: recent";
}

}  // namespace
}  // namespace kestrow
