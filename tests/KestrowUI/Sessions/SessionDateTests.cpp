/*
 * Checks the short date texts of session rows, the relative times and the state dot's ring width.
 * Now, zone and locale are passed to the date function explicitly, so its results do not depend on
 * the machine's settings.
 */
#include "KestrowUI/Sessions/SessionDate.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace kestrow {
namespace {

const QTimeZone zone("Europe/Berlin");
const QLocale english(QLocale::English, QLocale::UnitedKingdom);

Date local(int year, int month, int day, int hour, int minute) {
    const QDateTime time(QDate(year, month, day), QTime(hour, minute), zone);
    return Date(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

TEST(SessionDates, TodayYesterdayWeekdayDate) {
    const Date now = local(2025, 3, 12, 10, 0);  // a Wednesday
    struct Case {
        Date date;
        std::string text;
    };
    // The cases sit on the edges between rules, which count calendar days, not hours. Yesterday's
    // midnight is 34 hours before now and still "Yesterday"; 6 March, six days back, has a
    // weekday, while 5 March, seven back, has a date. A day ahead of now shows its time.
    const Case cases[] = {
        {local(2025, 3, 12, 23, 30), "23:30"},
        {local(2025, 3, 14, 8, 5), "08:05"},
        {local(2025, 3, 11, 0, 0), "Yesterday"},
        {local(2025, 3, 10, 23, 59), "Mon"},
        {local(2025, 3, 6, 0, 1), "Thu"},
        {local(2025, 3, 5, 23, 59), "5 Mar"},
        {local(2025, 1, 2, 12, 0), "2 Jan"},
        {local(2024, 12, 20, 12, 0), "20 Dec 2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(SessionDate::string(c.date, now, zone, english), c.text);
}

TEST(SessionDates, TheWeekRuleComesBeforeTheYearRule) {
    const Date now = local(2025, 1, 2, 9, 0);
    // Three days back but in the previous year: the weekday wins and no year appears.
    EXPECT_EQ(SessionDate::string(local(2024, 12, 30, 12, 0), now, zone, english), "Mon");
    EXPECT_EQ(SessionDate::string(local(2024, 12, 20, 12, 0), now, zone, english), "20 Dec 2024");
    const QLocale american(QLocale::English, QLocale::UnitedStates);
    EXPECT_EQ(SessionDate::string(local(2024, 12, 20, 12, 0), now, zone, american), "Dec 20, 2024");
}

TEST(SessionDates, RelativeTimesAndRingWidths) {
    const Date now = local(2025, 3, 12, 10, 0);
    EXPECT_EQ(RelativeTime::ago(now - std::chrono::minutes(5), now), "5 min. ago");
    // Whole days are counted downwards, so 26 hours make one day.
    EXPECT_EQ(RelativeTime::ago(now - std::chrono::hours(26), now), "1 day ago");
    EXPECT_EQ(RelativeTime::ago(now - std::chrono::hours(24 * 3), now), "3 days ago");
    EXPECT_EQ(StateDot::ringWidth(6), 1.25);
    EXPECT_EQ(StateDot::ringWidth(7), 1.5);
}

}  // namespace
}  // namespace kestrow
