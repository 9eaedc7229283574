#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrow {

// One value bound to a statement parameter. Dates are bound as the access layer's date text
// (see databaseDateText), flags as 0 or 1.
class DatabaseValue {
public:
    // A text bound as it is, neither copied nor owned: whoever binds it keeps it alive until the
    // statement has run.
    struct BorrowedText {
        std::string_view text;
        friend bool operator==(const BorrowedText&, const BorrowedText&) = default;
    };
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes, BorrowedText>;

    DatabaseValue() = default;  // NULL
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(bool flag) : storage_(std::int64_t{flag ? 1 : 0}) {}
    template <std::integral Integer>
        requires(!std::same_as<Integer, bool>)
    DatabaseValue(Integer value) : storage_(static_cast<std::int64_t>(value)) {}
    DatabaseValue(double value) : storage_(value) {}
    DatabaseValue(std::string text) : storage_(std::move(text)) {}
    DatabaseValue(std::string_view text) : storage_(std::string(text)) {}
    DatabaseValue(const char* text) : storage_(std::string(text)) {}
    DatabaseValue(Bytes blob) : storage_(std::move(blob)) {}
    DatabaseValue(Date date);
    static DatabaseValue borrowed(std::string_view text) {
        DatabaseValue value;
        value.storage_ = BorrowedText{text};
        return value;
    }
    template <class T>
    DatabaseValue(const std::optional<T>& value) {
        if (value) *this = DatabaseValue(*value);
    }

    bool isNull() const { return std::holds_alternative<std::monostate>(storage_); }
    const Storage& storage() const { return storage_; }

    friend bool operator==(const DatabaseValue&, const DatabaseValue&) = default;

private:
    Storage storage_;
};

using StatementArguments = std::vector<DatabaseValue>;

// The text of a date in DATETIME columns: "yyyy-MM-dd HH:mm:ss.SSS" in UTC. Its text order is
// time order, which the store relies on when it compares such texts.
std::string databaseDateText(Date date);

// Reads a stored date back: the text form above (or ISO 8601), or a number of seconds since 1970.
std::optional<Date> dateFromDatabaseText(std::string_view text);

}  // namespace kestrow
