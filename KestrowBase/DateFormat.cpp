/*
 * Parses and writes UTC date texts by hand. Parsing runs in two stages: small readers move one
 * Reader along the text and fill a Fields, then dateOf checks the ranges and computes the moment.
 * Writing goes the other way, with breakDown splitting a Date into calendar parts that each output
 * function lays out. Database texts in the exact written form take a shortcut at fixed positions,
 * and any other text falls back to the Reader, with both routes ending in dateOf.
 */
#include "KestrowBase/DateFormat.h"

#include <fmt/format.h>

#include <cstdint>

namespace kestrow::dateformat {

namespace {

using namespace std::chrono;

// Reads a text left to right; every read either consumes what it asked for or fails.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool atEnd() const { return position_ == text_.size(); }

    // On a mismatch the position stays put, so callers can also use this to probe for optional
    // characters.
    bool take(char expected) {
        if (atEnd() || text_[position_] != expected) return false;
        ++position_;
        return true;
    }

    std::optional<char> takeAny(std::string_view choices) {
        if (atEnd() || choices.find(text_[position_]) == std::string_view::npos) return std::nullopt;
        return text_[position_++];
    }

    // Exactly `count` decimal digits.
    std::optional<int> number(std::size_t count) {
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Digits read before a failure stay consumed, so the callers give up on the whole text
            // instead of trying another reading.
            if (atEnd() || !isDigit(text_[position_])) return std::nullopt;
            value = value * 10 + (text_[position_++] - '0');
        }
        return value;
    }

    // One or more digits after the decimal point, as nanoseconds; digits past the ninth only
    // have to be digits.
    std::optional<std::int64_t> fractionInNanoseconds() {
        std::int64_t nanoseconds = 0;
        std::size_t digits = 0;
        while (!atEnd() && isDigit(text_[position_])) {
            // Stopping at nine digits also keeps the value from overflowing, however long the
            // fraction is.
            if (digits < 9) nanoseconds = nanoseconds * 10 + (text_[position_] - '0');
            ++digits;
            ++position_;
        }
        if (digits == 0) return std::nullopt;
        // Scales short fractions up: ".5" reads as 5 and is multiplied by ten eight times, giving
        // 500,000,000.
        for (std::size_t i = digits; i < 9; ++i) nanoseconds *= 10;
        return nanoseconds;
    }

private:
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    std::string_view text_;
    std::size_t position_ = 0;
};

// The zero defaults stand for whatever the text leaves out: a date alone means midnight, and a
// text without a zone means UTC. Values here are only known to be digits; dateOf checks the ranges
// of date and time.
struct Fields {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::int64_t nanoseconds = 0;
    int offsetSeconds = 0;  // east of UTC
};

bool readCalendarDate(Reader& reader, Fields& fields) {
    const auto year = reader.number(4);
    if (!year || !reader.take('-')) return false;
    const auto month = reader.number(2);
    if (!month || !reader.take('-')) return false;
    const auto day = reader.number(2);
    if (!day) return false;
    fields.year = *year;
    fields.month = *month;
    fields.day = *day;
    return true;
}

bool readHoursAndMinutes(Reader& reader, Fields& fields) {
    const auto hour = reader.number(2);
    if (!hour || !reader.take(':')) return false;
    const auto minute = reader.number(2);
    if (!minute) return false;
    fields.hour = *hour;
    fields.minute = *minute;
    return true;
}

bool readSecondsAndFraction(Reader& reader, Fields& fields) {
    const auto second = reader.number(2);
    if (!second) return false;
    fields.second = *second;
    // Once the point is taken at least one digit must follow, so "09." fails while "09" passes.
    if (reader.take('.')) {
        const auto fraction = reader.fractionInNanoseconds();
        if (!fraction) return false;
        fields.nanoseconds = *fraction;
    }
    return true;
}

bool readZone(Reader& reader, Fields& fields) {
    // The offset keeps its default of zero.
    if (reader.take('Z')) return true;
    const auto sign = reader.takeAny("+-");
    if (!sign) return false;
    const auto hours = reader.number(2);
    if (!hours) return false;
    // The result is ignored on purpose, which makes the colon optional: "+05:30" and "+0530" both
    // give 19800 seconds.
    reader.take(':');
    const auto minutes = reader.number(2);
    // The offset's limits are checked here because dateOf sees only the combined seconds, where an
    // excess minute count would no longer show.
    if (!minutes || *hours > 23 || *minutes > 59) return false;
    fields.offsetSeconds = (*sign == '-' ? -1 : 1) * (*hours * 3600 + *minutes * 60);
    return true;
}

// The moment the fields name, or none when a field is out of range or the moment lies beyond
// what a Date can hold.
std::optional<Date> dateOf(const Fields& fields) {
    const year_month_day calendarDate{year{fields.year}, month{static_cast<unsigned>(fields.month)},
                                      day{static_cast<unsigned>(fields.day)}};
    // ok() refuses days the month lacks, such as 30 February, and must come before the conversion
    // to sys_days. A leap second written as 60 is refused as well.
    if (!calendarDate.ok() || fields.hour > 23 || fields.minute > 59 || fields.second > 59) {
        return std::nullopt;
    }
    const std::int64_t dayNumber = sys_days(calendarDate).time_since_epoch().count();
    // Local time minus its offset east of UTC is UTC: 01:00 at +01:00 on 1 January 1970 gives 3600
    // - 3600 = 0.
    const std::int64_t secondsSinceEpoch = dayNumber * 86400 + fields.hour * 3600 + fields.minute * 60 +
                                           fields.second - fields.offsetSeconds;
    // One second of margin on each side leaves room for the fraction.
    constexpr std::int64_t latest = duration_cast<std::chrono::seconds>(Date::duration::max()).count() - 1;
    constexpr std::int64_t earliest = duration_cast<std::chrono::seconds>(Date::duration::min()).count() + 1;
    // The range is tested in whole seconds, before the conversion to the Date's finer unit could
    // overflow.
    if (secondsSinceEpoch > latest || secondsSinceEpoch < earliest) {
        return std::nullopt;
    }
    return Date(duration_cast<Date::duration>(std::chrono::seconds(secondsSinceEpoch)) +
                duration_cast<Date::duration>(std::chrono::nanoseconds(fields.nanoseconds)));
}

struct Broken {
    int year;
    unsigned month;
    unsigned day;
    long hour;
    long minute;
    long second;
    long millisecond;
};

Broken breakDown(Date date) {
    // Milliseconds hold every Date without overflow, also once rounded down to whole days.
    const auto sinceEpoch = floor<milliseconds>(date.time_since_epoch());
    // Flooring instead of truncating keeps the time of day non-negative before 1970: -1 ms falls
    // on day -1 with 86,399,999 ms left, which is 1969-12-31 23:59:59.999.
    const auto dayNumber = floor<days>(sinceEpoch);
    const year_month_day calendarDate{sys_days(dayNumber)};
    const hh_mm_ss<milliseconds> timeOfDay{sinceEpoch - dayNumber};
    return {static_cast<int>(calendarDate.year()),
            static_cast<unsigned>(calendarDate.month()),
            static_cast<unsigned>(calendarDate.day()),
            static_cast<long>(timeOfDay.hours().count()),
            static_cast<long>(timeOfDay.minutes().count()),
            static_cast<long>(timeOfDay.seconds().count()),
            static_cast<long>(timeOfDay.subseconds().count())};
}

}  // namespace

std::optional<Date> dateFromISO8601(std::string_view text) {
    Reader reader(text);
    Fields fields;
    // The chain stops at the first part that fails. The final atEnd() refuses anything after the
    // zone.
    if (!readCalendarDate(reader, fields) || !reader.take('T') || !readHoursAndMinutes(reader, fields) ||
        !reader.take(':') || !readSecondsAndFraction(reader, fields) || !readZone(reader, fields) ||
        !reader.atEnd()) {
        return std::nullopt;
    }
    return dateOf(fields);
}

std::string iso8601(Date date) {
    const Broken b = breakDown(date);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", b.year, b.month, b.day, b.hour, b.minute, b.second);
}

std::string iso8601WithMilliseconds(Date date) {
    const Broken b = breakDown(date);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", b.year, b.month, b.day, b.hour, b.minute,
                       b.second, b.millisecond);
}

std::string databaseText(Date date) {
    // Written digit by digit rather than formatted: the store writes one for every prompt it
    // keeps. A Date's year (1677 to 2262) always has four digits.
    const Broken b = breakDown(date);
    // The zeros are the padding: put overwrites only the digits a value has.
    std::string text = "0000-00-00 00:00:00.000";
    // Writes backwards from just before end: put(7, 3) sets only text[6], leaving "03" for the
    // month. A value of zero writes nothing. Nothing stops a value with too many digits from
    // running into the field before it, so each must fit its width.
    const auto put = [&text](std::size_t end, long value) {
        for (std::size_t at = end; value > 0; value /= 10) text[--at] = static_cast<char>('0' + value % 10);
    };
    put(4, b.year);
    put(7, static_cast<long>(b.month));
    put(10, static_cast<long>(b.day));
    put(13, b.hour);
    put(16, b.minute);
    put(19, b.second);
    put(23, b.millisecond);
    return text;
}

namespace {

// The form the store writes ("yyyy-MM-dd HH:mm:ss.SSS"), read at fixed places: every listed row
// holds a few. False for any other text, which the general reading then takes.
bool readWrittenForm(std::string_view text, Fields& fields) {
    // The length is tested first, which makes every fixed index below valid.
    if (text.size() != 23 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.') {
        return false;
    }
    bool digits = true;
    const auto number = [&](std::size_t begin, std::size_t count) {
        int value = 0;
        for (std::size_t at = begin; at < begin + count; ++at) {
            const char c = text[at];
            // Once a character is no digit, this stays false for all later fields. The numbers
            // computed from such text are meaningless, but the false result tells the caller to
            // discard them.
            digits = digits && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        return value;
    };
    fields.year = number(0, 4);
    fields.month = number(5, 2);
    fields.day = number(8, 2);
    fields.hour = number(11, 2);
    fields.minute = number(14, 2);
    fields.second = number(17, 2);
    // Three digits are milliseconds: "123" becomes 123,000,000 ns.
    fields.nanoseconds = static_cast<std::int64_t>(number(20, 3)) * 1'000'000;
    return digits;
}

}  // namespace

std::optional<Date> dateFromDatabaseText(std::string_view text) {
    // A match in form settles the answer, even when dateOf then finds a field out of range.
    // Otherwise the half-filled fields are dropped and the general reading starts with fresh ones.
    if (Fields written; readWrittenForm(text, written)) return dateOf(written);
    Reader reader(text);
    Fields fields;
    if (!readCalendarDate(reader, fields)) return std::nullopt;
    if (!reader.atEnd()) {
        if (!reader.takeAny(" T") || !readHoursAndMinutes(reader, fields)) return std::nullopt;
        // Seconds are optional, but a colon after the minutes commits to them: "07:08" passes and
        // "07:08:" fails.
        if (reader.take(':') && !readSecondsAndFraction(reader, fields)) return std::nullopt;
        // Also refuses a zone, so a text ending in "Z" gives none.
        if (!reader.atEnd()) return std::nullopt;
    }
    return dateOf(fields);
}

}  // namespace kestrow::dateformat
