/*
 * Covers the reading and writing of dates as text in two forms: internet times with a zone, and
 * the database's form without one. Fixed cases are computed from one reference second, and lists
 * of near misses must give no date. Writing rounds down to the unit shown, also before 1970, and
 * the round trips rely on that. The last test checks that sorting the database texts sorts the
 * dates.
 */
#include "KestrowBase/DateFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kestrow {

namespace {

using namespace std::chrono;

// 2024-03-05 14:07:09 UTC
constexpr std::int64_t referenceSeconds = 1709647629;

// The fraction may be negative, which gives moments before the second: at(0, milliseconds(-1)) is
// 1969-12-31 23:59:59.999.
Date at(std::int64_t secondsSinceEpoch, nanoseconds fraction = nanoseconds(0)) {
    return Date(duration_cast<Date::duration>(std::chrono::seconds(secondsSinceEpoch) + fraction));
}

}  // namespace

TEST(DateFormatTests, ReadsInternetTimesWithAndWithoutFractionsAndOffsets) {
    // An offset is subtracted to reach UTC: 16:07:09 at +02:00 and 08:37:09 at -0530 are both
    // 14:07:09, and 00:07:09 at +10:00 falls on the day before. Digits past the ninth are cut off,
    // not rounded.
    const std::pair<std::string_view, Date> cases[] = {
        {"2024-03-05T14:07:09Z", at(referenceSeconds)},
        {"2024-03-05T14:07:09.5Z", at(referenceSeconds, milliseconds(500))},
        {"2024-03-05T14:07:09.123Z", at(referenceSeconds, milliseconds(123))},
        {"2024-03-05T14:07:09.123456789Z", at(referenceSeconds, nanoseconds(123456789))},
        {"2024-03-05T14:07:09.1234567899999Z", at(referenceSeconds, nanoseconds(123456789))},
        {"2024-03-05T16:07:09+02:00", at(referenceSeconds)},
        {"2024-03-05T08:37:09.250-0530", at(referenceSeconds, milliseconds(250))},
        {"2024-03-05T14:07:09+0000", at(referenceSeconds)},
        {"2024-03-06T00:07:09+10:00", at(referenceSeconds)},
        {"2024-02-29T00:00:00Z", at(1709164800)},
        {"1969-12-31T23:59:59.999Z", at(0, milliseconds(-1))},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dateformat::dateFromISO8601(text), expected) << text;
    }
}

TEST(DateFormatTests, RejectsMalformedInternetTimes) {
    // Many of these are accepted by looser readers: small t and z, a comma before the fraction,
    // hour 24, and second 60, which ISO 8601 uses for leap seconds.
    const std::string_view malformed[] = {
        "",
        "2024-03-05",
        "2024-03-05T14:07Z",
        "2024-03-05T14:07:09",
        "2024-03-05 14:07:09Z",
        "2024-3-05T14:07:09Z",
        "24-03-05T14:07:09Z",
        "2024-03-05T14:07:09.Z",
        "2024-03-05T14:07:09,5Z",
        "2024-03-05T14:07:09Zjunk",
        "2024-03-05T14:07:09Z ",
        " 2024-03-05T14:07:09Z",
        "2024-03-05t14:07:09z",
        "2024-03-05T14:07:09+2:00",
        "2024-03-05T14:07:09+02",
        "2024-03-05T14:07:09+24:00",
        "2024-03-05T14:07:09+02:60",
        "2024-13-01T00:00:00Z",
        "2024-00-01T00:00:00Z",
        "2023-02-29T00:00:00Z",
        "2024-04-31T00:00:00Z",
        "2024-03-05T24:00:00Z",
        "2024-03-05T23:60:00Z",
        "2024-03-05T23:59:60Z",
        "2024-03-05T\xff\xff:07:09Z",
        // Beyond what a Date can hold (about 1678 to 2262): none rather than an overflow.
        "9999-12-31T23:59:59Z",
        "1000-01-01T00:00:00Z",
    };
    for (std::string_view text : malformed) {
        EXPECT_FALSE(dateformat::dateFromISO8601(text)) << text;
    }
}

TEST(DateFormatTests, WritesUtcTextsRoundingDown) {
    // The fraction is .123987654, so rounding to the nearest millisecond would show .124 where
    // .123 is expected.
    const Date date = at(referenceSeconds, nanoseconds(123987654));
    EXPECT_EQ(dateformat::iso8601(date), "2024-03-05T14:07:09Z");
    EXPECT_EQ(dateformat::iso8601WithMilliseconds(date), "2024-03-05T14:07:09.123Z");
    EXPECT_EQ(dateformat::databaseText(date), "2024-03-05 14:07:09.123");

    // This is 23:59:59.9985 on the last day of 1969. Cutting toward zero would give .999 for the
    // milliseconds and 1970-01-01 00:00:00 for the seconds; rounding down gives .998 and 23:59:59.
    const Date beforeEpoch = at(0, microseconds(-1500));
    EXPECT_EQ(dateformat::iso8601(beforeEpoch), "1969-12-31T23:59:59Z");
    EXPECT_EQ(dateformat::iso8601WithMilliseconds(beforeEpoch), "1969-12-31T23:59:59.998Z");
    EXPECT_EQ(dateformat::databaseText(beforeEpoch), "1969-12-31 23:59:59.998");

    // 2000 is a leap year although it ends a century, because 400 divides it.
    EXPECT_EQ(dateformat::databaseText(at(951782400)), "2000-02-29 00:00:00.000");
    // The extremes of Date format without overflowing.
    EXPECT_EQ(dateformat::iso8601(Date::max()).substr(0, 4), "2262");
    EXPECT_EQ(dateformat::iso8601(Date::min()).substr(0, 4), "1677");
    EXPECT_EQ(dateformat::databaseText(Date::max()), "2262-04-11 23:47:16.854");
    // Rounded down, the earliest date is -9223372036855 ms, which is less than 64-bit nanoseconds
    // can hold. Turning the rounded value back into a Date would overflow, so the fields have to
    // be taken from the milliseconds.
    EXPECT_EQ(dateformat::databaseText(Date::min()), "1677-09-21 00:12:43.145");
    // The two texts are written separately: every field of one is the other's.
    for (std::int64_t millisecond = -9'000'000'000'000; millisecond < 9'000'000'000'000; millisecond += 9'876'543'211) {
        const Date spread{std::chrono::milliseconds(millisecond)};
        std::string expected = dateformat::iso8601WithMilliseconds(spread);
        // Position 10 holds the T between date and time. With a space there and the final Z
        // removed, the internet form becomes the database form.
        expected[10] = ' ';
        expected.pop_back();
        ASSERT_EQ(dateformat::databaseText(spread), expected);
    }
}

TEST(DateFormatTests, WrittenTextsReadBackToTheMillisecond) {
    for (const Date date : {at(referenceSeconds, nanoseconds(123987654)), at(0), at(-86400 * 365, milliseconds(1)),
                            at(4102444799, milliseconds(999))}) {
        // floor, unlike duration_cast, rounds down before 1970 too and so matches what the writers
        // do.
        const Date truncated = floor<std::chrono::milliseconds>(date);
        EXPECT_EQ(dateformat::dateFromISO8601(dateformat::iso8601WithMilliseconds(date)), truncated);
        EXPECT_EQ(dateformat::dateFromISO8601(dateformat::iso8601(date)), floor<std::chrono::seconds>(date));
        EXPECT_EQ(dateformat::dateFromDatabaseText(dateformat::databaseText(date)), truncated);
    }
}

TEST(DateFormatTests, DatabaseTextReadsSqliteFormsAndRejectsOthers) {
    // Fields left out count as zero: without seconds the time is 9 seconds before the reference,
    // and the date alone means midnight.
    const std::pair<std::string_view, Date> cases[] = {
        {"2024-03-05 14:07:09.123", at(referenceSeconds, milliseconds(123))},
        {"2024-03-05 14:07:09", at(referenceSeconds)},
        {"2024-03-05 14:07", at(referenceSeconds - 9)},
        {"2024-03-05", at(referenceSeconds - (14 * 3600 + 7 * 60 + 9))},
        {"2024-03-05T14:07:09.5", at(referenceSeconds, milliseconds(500))},
        {"2024-03-05T14:07:09.123", at(referenceSeconds, milliseconds(123))},
        {"2024-03-05 14:07:09.123456", at(referenceSeconds, microseconds(123456))},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(dateformat::dateFromDatabaseText(text), expected) << text;
    }
    // A zone is refused here, although the internet form requires one. The texts of full length
    // make sure that matching the length of the written form does not replace the check of its
    // fields; +024 is one that a number parser could take for a year.
    const std::string_view malformed[] = {
        "", "20240305", "2024-03-05 14", "2024-03-05  14:07", "2024-03-05 14:07:09.", "2024-03-05 14:07:09Z",
        "2024-03-05 14:07:09 ", "2024-03-05 14:07:9", "2024-02-30 00:00:00", "2024-03-05 14:07:09.12a",
        // As long as the written form, each with one field wrong.
        "2024-02-30 00:00:00.000", "2024-13-05 14:07:09.123", "2024-03-05 24:07:09.123", "2024-03-05 14:60:09.123",
        "2024-03-05 14:07:60.123", "2024-03-05 14:07:09+123", "+024-03-05 14:07:09.123", "2024-03-05 14:07:0.1234",
    };
    for (std::string_view text : malformed) {
        EXPECT_FALSE(dateformat::dateFromDatabaseText(text)) << text;
    }
}

// Stored dates are compared and sorted as text in SQL.
TEST(DateFormatTests, DatabaseTextOrderIsTimeOrder) {
    // 5 and 40 milliseconds show why the fraction has a fixed width: as .5 and .40 they would sort
    // the wrong way round, as .005 and .040 they sort by time.
    std::vector<Date> dates = {at(referenceSeconds, milliseconds(5)), at(referenceSeconds, milliseconds(40)),
                               at(referenceSeconds + 1), at(946684800), at(0, milliseconds(-1)),
                               at(referenceSeconds + 86400 * 400)};
    std::vector<std::string> texts;
    for (const Date date : dates) texts.push_back(dateformat::databaseText(date));
    std::sort(dates.begin(), dates.end());
    std::sort(texts.begin(), texts.end());
    // The two lists were sorted independently, one by time and one by characters, so equal
    // positions mean equal order.
    for (std::size_t i = 0; i < dates.size(); ++i) {
        EXPECT_EQ(texts[i], dateformat::databaseText(dates[i]));
    }
}

}  // namespace kestrow
