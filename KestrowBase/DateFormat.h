#pragma once

#include "KestrowBase/Time.h"

#include <optional>
#include <string>
#include <string_view>

// Date texts, parsed and written without the C library's locale, time-zone or static-buffer
// calls, so every function here is pure and safe on any thread. All output is UTC.
namespace kestrow::dateformat {

// An ISO 8601 internet date and time: "yyyy-MM-ddTHH:mm:ss", optionally a fraction of a second of
// any length (digits past nanoseconds are dropped), then "Z" or an offset written "+hh:mm",
// "+hhmm" (or with "-"). A date alone, a missing zone, or a field out of range gives none.
std::optional<Date> dateFromISO8601(std::string_view text);

// "yyyy-MM-ddTHH:mm:ssZ", the second rounded down.
std::string iso8601(Date date);
// "yyyy-MM-ddTHH:mm:ss.SSSZ", the millisecond rounded down.
std::string iso8601WithMilliseconds(Date date);

// The database's date text, "yyyy-MM-dd HH:mm:ss.SSS" in UTC, the millisecond rounded down. Its
// text order is time order.
std::string databaseText(Date date);
// Reads the database's date text, and also the shorter forms SQLite's own date functions write
// and read: "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss", with a fraction of any
// length, "T" in place of the space. All are UTC. Anything else gives none.
std::optional<Date> dateFromDatabaseText(std::string_view text);

}  // namespace kestrow::dateformat
