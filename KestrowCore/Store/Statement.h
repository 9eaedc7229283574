#pragma once

#include "KestrowBase/Bytes.h"
#include "KestrowBase/Time.h"
#include "KestrowCore/Store/DatabaseValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrow {

// What the authorizer saw while a statement was prepared: the tables it reads and whether it
// changes the schema. Observation compares the first with the tables a commit changed.
struct StatementFootprint {
    std::vector<std::string> readTables;  // lower-case, each once
    bool changesSchema = false;
};

// One prepared statement. Not thread-safe: it belongs to the connection that prepared it.
class Statement {
public:
    Statement(sqlite3* database, std::string_view sql, StatementFootprint footprint, sqlite3_stmt* handle);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    const std::string& sql() const { return sql_; }
    const StatementFootprint& footprint() const { return footprint_; }
    sqlite3_stmt* handle() const { return handle_; }

    // Clears earlier bindings and binds the arguments to the parameters in order.
    void bind(const StatementArguments& arguments);
    // One step: true when a row is ready, false when the statement is done. Throws DatabaseError.
    bool step();
    // Ends the run and lets go of the bound arguments (bound without a copy).
    void reset();

    int columnCount() const { return static_cast<int>(columnNames_.size()); }
    const std::string& columnName(int index) const { return columnNames_[static_cast<std::size_t>(index)]; }
    // The index of a result column by name, or -1 when the statement has no such column.
    int columnIndex(std::string_view name) const;

private:
    sqlite3* database_;
    std::string sql_;
    StatementFootprint footprint_;
    sqlite3_stmt* handle_;
    std::vector<std::string> columnNames_;
    std::unordered_map<std::string_view, int> columnIndexes_;
};

// The current row of a stepped statement, valid until the next step. Columns are looked up by
// name or index; a column the statement lacks reads like NULL. Readers follow SQLite's own
// conversions (an integer read as text gives its digits).
class Row {
public:
    explicit Row(const Statement& statement) : statement_(&statement) {}

    bool hasColumn(std::string_view name) const { return statement_->columnIndex(name) >= 0; }
    int index(std::string_view name) const { return statement_->columnIndex(name); }

    bool isNull(int index) const;
    std::optional<std::string> text(int index) const;
    std::optional<std::string_view> textView(int index) const;  // valid until the next step
    std::optional<std::int64_t> int64(int index) const;
    std::optional<double> real(int index) const;
    std::optional<bool> flag(int index) const;
    std::optional<Bytes> blob(int index) const;
    // NULL and a value that is no date both read as none; isNull tells the two apart.
    std::optional<Date> date(int index) const;
    // A 64-bit digest of every column's type and value, so that a row read again can be told
    // unchanged without decoding it. Two different rows share a digest only by a 2^-64 chance.
    std::uint64_t fingerprint() const;

    bool isNull(std::string_view name) const { return isNull(index(name)); }
    std::optional<std::string> text(std::string_view name) const { return text(index(name)); }
    std::optional<std::string_view> textView(std::string_view name) const { return textView(index(name)); }
    std::optional<std::int64_t> int64(std::string_view name) const { return int64(index(name)); }
    std::optional<double> real(std::string_view name) const { return real(index(name)); }
    std::optional<bool> flag(std::string_view name) const { return flag(index(name)); }
    std::optional<Bytes> blob(std::string_view name) const { return blob(index(name)); }
    std::optional<Date> date(std::string_view name) const { return date(index(name)); }

    // Keep string literals on the by-name overloads rather than a pointer-to-bool conversion.
    bool isNull(const char* name) const { return isNull(std::string_view(name)); }
    std::optional<std::string> text(const char* name) const { return text(std::string_view(name)); }
    std::optional<std::string_view> textView(const char* name) const { return textView(std::string_view(name)); }
    std::optional<std::int64_t> int64(const char* name) const { return int64(std::string_view(name)); }
    std::optional<double> real(const char* name) const { return real(std::string_view(name)); }
    std::optional<bool> flag(const char* name) const { return flag(std::string_view(name)); }
    std::optional<Bytes> blob(const char* name) const { return blob(std::string_view(name)); }
    std::optional<Date> date(const char* name) const { return date(std::string_view(name)); }

private:
    const Statement* statement_;
};

}  // namespace kestrow
