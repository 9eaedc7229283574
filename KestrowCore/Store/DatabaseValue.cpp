/*
 * Converts dates to and from the text kept in the database.
 */
#include "KestrowCore/Store/DatabaseValue.h"

#include "KestrowBase/DateFormat.h"

namespace kestrow {

DatabaseValue::DatabaseValue(Date date) : storage_(databaseDateText(date)) {}

std::string databaseDateText(Date date) {
    return dateformat::databaseText(date);
}

std::optional<Date> dateFromDatabaseText(std::string_view text) {
    // The store's own form is tried first, ISO 8601 only when that fails.
    if (auto date = dateformat::dateFromDatabaseText(text)) return date;
    return dateformat::dateFromISO8601(text);
}

}  // namespace kestrow
