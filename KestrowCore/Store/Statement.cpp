#include "KestrowCore/Store/Statement.h"

#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <cstring>
#include <functional>

namespace kestrow {

namespace {

void check(sqlite3* database, int code, const std::string& sql) {
    if (code != SQLITE_OK) throw DatabaseError(sqlite3_extended_errcode(database), sqlite3_errmsg(database), sql, databaseFileOf(database));
}

// Texts and blobs are bound without a copy: the arguments outlive every step of the statement
// they are bound to, and `reset` lets go of them before they are gone.
struct Binder {
    sqlite3_stmt* statement;
    int index;
    int operator()(std::monostate) const { return sqlite3_bind_null(statement, index); }
    int operator()(std::int64_t value) const { return sqlite3_bind_int64(statement, index, value); }
    int operator()(double value) const { return sqlite3_bind_double(statement, index, value); }
    int operator()(const std::string& text) const {
        return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const DatabaseValue::BorrowedText& borrowed) const {
        // An empty view may have no storage; an empty text must still bind as a text, not as NULL.
        const char* data = borrowed.text.data() ? borrowed.text.data() : "";
        return sqlite3_bind_text64(statement, index, data, borrowed.text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    int operator()(const Bytes& blob) const {
        // A zero-length blob must still bind as a blob, not as NULL.
        static const std::uint8_t empty = 0;
        const void* data = blob.empty() ? &empty : blob.data();
        return sqlite3_bind_blob64(statement, index, data, blob.size(), SQLITE_STATIC);
    }
};

}  // namespace

Statement::Statement(sqlite3* database, std::string_view sql, StatementFootprint footprint, sqlite3_stmt* handle)
    : database_(database), sql_(sql), footprint_(std::move(footprint)), handle_(handle) {
    const int count = handle_ ? sqlite3_column_count(handle_) : 0;
    columnNames_.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        const char* name = sqlite3_column_name(handle_, index);
        columnNames_.emplace_back(name ? name : "");
    }
    // The map's keys view the names stored above; the vector is not resized after this point.
    for (int index = 0; index < count; ++index) {
        columnIndexes_.emplace(columnNames_[static_cast<std::size_t>(index)], index);
    }
}

Statement::~Statement() {
    sqlite3_finalize(handle_);
}

void Statement::bind(const StatementArguments& arguments) {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
    const int parameterCount = sqlite3_bind_parameter_count(handle_);
    if (static_cast<int>(arguments.size()) != parameterCount) {
        throw DatabaseError(SQLITE_MISUSE,
                            "wrong number of statement arguments: expected " + std::to_string(parameterCount) +
                                ", got " + std::to_string(arguments.size()),
                            sql_);
    }
    for (std::size_t position = 0; position < arguments.size(); ++position) {
        const int code = std::visit(Binder{handle_, static_cast<int>(position) + 1}, arguments[position].storage());
        check(database_, code, sql_);
    }
}

bool Statement::step() {
    const int code = sqlite3_step(handle_);
    if (code == SQLITE_ROW) return true;
    if (code == SQLITE_DONE) return false;
    const int extended = sqlite3_extended_errcode(database_);
    std::string message = sqlite3_errmsg(database_);
    sqlite3_reset(handle_);
    throw DatabaseError(extended, std::move(message), sql_, databaseFileOf(database_));
}

void Statement::reset() {
    sqlite3_reset(handle_);
    sqlite3_clear_bindings(handle_);
}

int Statement::columnIndex(std::string_view name) const {
    const auto found = columnIndexes_.find(name);
    return found == columnIndexes_.end() ? -1 : found->second;
}

namespace {

// Murmur-style finalizer: every input bit moves about half the output bits.
std::uint64_t mixed(std::uint64_t value) {
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

std::uint64_t combined(std::uint64_t digest, std::uint64_t value) {
    return mixed(digest ^ (value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2)));
}

}  // namespace

std::uint64_t Row::fingerprint() const {
    sqlite3_stmt* handle = statement_->handle();
    const int columns = sqlite3_column_count(handle);
    std::uint64_t digest = static_cast<std::uint64_t>(columns);
    for (int index = 0; index < columns; ++index) {
        // Through the column's value, as textView reads it.
        sqlite3_value* value = sqlite3_column_value(handle, index);
        const int type = sqlite3_value_type(value);
        digest = combined(digest, static_cast<std::uint64_t>(type));
        switch (type) {
        case SQLITE_INTEGER:
            digest = combined(digest, static_cast<std::uint64_t>(sqlite3_value_int64(value)));
            break;
        case SQLITE_FLOAT: {
            const double real = sqlite3_value_double(value);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &real, sizeof bits);
            digest = combined(digest, bits);
            break;
        }
        case SQLITE_TEXT:
        case SQLITE_BLOB: {
            const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(value))
                                                   : sqlite3_value_blob(value);
            const auto size = static_cast<std::size_t>(sqlite3_value_bytes(value));
            const std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
            digest = combined(digest, size);
            digest = combined(digest, std::hash<std::string_view>{}(bytes));
            break;
        }
        default:
            break;
        }
    }
    return digest;
}

bool Row::isNull(int index) const {
    return index < 0 || sqlite3_column_type(statement_->handle(), index) == SQLITE_NULL;
}

std::optional<std::string_view> Row::textView(int index) const {
    if (index < 0) return std::nullopt;
    // The column's value is asked for once and read through the value calls, which skip the
    // statement's checks the column calls repeat for each: a listing reads some twenty texts a
    // row. The value is the row's own and this connection's alone (it serves one thread at a
    // time), so reading it this way is as safe as through the column calls.
    sqlite3_value* value = sqlite3_column_value(statement_->handle(), index);
    // The text first: only a missing pointer (NULL, or an empty blob) needs the type asked.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
    if (!text) {
        if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
        return std::string_view();
    }
    return std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(value)));
}

std::optional<std::string> Row::text(int index) const {
    const auto view = textView(index);
    if (!view) return std::nullopt;
    return std::string(*view);
}

std::optional<std::int64_t> Row::int64(int index) const {
    if (index < 0) return std::nullopt;
    sqlite3_value* value = sqlite3_column_value(statement_->handle(), index);
    if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
    return sqlite3_value_int64(value);
}

std::optional<double> Row::real(int index) const {
    if (isNull(index)) return std::nullopt;
    return sqlite3_column_double(statement_->handle(), index);
}

std::optional<bool> Row::flag(int index) const {
    const auto value = int64(index);
    if (!value) return std::nullopt;
    return *value != 0;
}

std::optional<Bytes> Row::blob(int index) const {
    if (isNull(index)) return std::nullopt;
    sqlite3_stmt* handle = statement_->handle();
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle, index));
    const int size = sqlite3_column_bytes(handle, index);
    if (!data || size <= 0) return Bytes();
    return Bytes(data, data + size);
}

std::optional<Date> Row::date(int index) const {
    if (index < 0) return std::nullopt;
    sqlite3_value* value = sqlite3_column_value(statement_->handle(), index);
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return checkedDateFromSecondsSince1970(sqlite3_value_double(value));
    default: {
        // The type is known, so the text needs no second look at it (an empty blob has none).
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
        const auto size = text ? static_cast<std::size_t>(sqlite3_value_bytes(value)) : 0;
        return dateFromDatabaseText(std::string_view(text ? text : "", size));
    }
    }
}

}  // namespace kestrow
