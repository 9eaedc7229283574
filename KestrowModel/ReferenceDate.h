#pragma once

#include "KestrowBase/Json.h"
#include "KestrowBase/Time.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

// Provider state kept inside cursors writes its dates as numbers of seconds since
// 2001-01-01 00:00:00 UTC, fractions kept.
inline constexpr double referenceDateSince1970 = 978307200.0;

inline double secondsSinceReferenceDate(Date date) {
    return secondsSince1970(date) - referenceDateSince1970;
}

inline Date dateFromReferenceSeconds(double seconds) {
    return dateFromSecondsSince1970(seconds + referenceDateSince1970);
}

// The date as it reads back once stored: file times carry nanoseconds, stored seconds keep about a
// tenth of a microsecond. A date kept for comparing with stored ones (a listed file's time against
// a stored frontier or watermark) is taken at this precision first, so that a time and the same
// time read back compare equal. Taking it twice changes nothing.
inline Date atReferencePrecision(Date date) {
    return dateFromReferenceSeconds(secondsSinceReferenceDate(date));
}

// The date of a stored number, or none for one that no date can hold.
inline std::optional<Date> checkedDateFromReferenceSeconds(double seconds) {
    return checkedDateFromSecondsSince1970(seconds + referenceDateSince1970);
}

// A stored date member, read as json::strictDouble reads a number: none when missing or null, and
// json::JsonError for a value that is no number or no date.
inline std::optional<Date> strictReferenceDate(const Json& object, std::string_view key) {
    const auto seconds = json::strictDouble(object, key);
    if (!seconds) return std::nullopt;
    const auto date = checkedDateFromReferenceSeconds(*seconds);
    if (!date) throw json::JsonError("\"" + std::string(key) + "\" is no date");
    return date;
}

inline Date requiredReferenceDate(const Json& object, std::string_view key) {
    const auto date = strictReferenceDate(object, key);
    if (!date) throw json::JsonError("\"" + std::string(key) + "\" is missing");
    return *date;
}

}  // namespace kestrow
