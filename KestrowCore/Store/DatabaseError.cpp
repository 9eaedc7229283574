#include "KestrowCore/Store/DatabaseError.h"

#include <fmt/format.h>

namespace kestrow {

namespace {

std::string describe(int code, const std::string& message, const std::string& sql) {
    std::string text = fmt::format("SQLite error {}: {}", code & 0xff, message);
    if (!sql.empty()) text += fmt::format(" - while executing `{}`", sql);
    return text;
}

}  // namespace

DatabaseError::DatabaseError(int resultCode, std::string message, std::string sql)
    : extendedResultCode_(resultCode),
      message_(std::move(message)),
      sql_(std::move(sql)),
      description_(describe(extendedResultCode_, message_, sql_)) {}

}  // namespace kestrow
