#include "KestrowCore/Store/PromptRank.h"

#include "KestrowCore/Store/DatabaseError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrow {

namespace {

// What every row of one statement's match shares: worked out at the first row, kept by FTS5.
struct Statistics {
    double averageLength = 0;
    std::vector<double> inverseFrequency;  // per phrase
    std::vector<double> frequency;         // per phrase, of the current row
};

constexpr double k1 = 1.2;
constexpr double b = 0.75;

// One phrase's share of a row's rank before its inverse document frequency weighs it: bm25's
// own expression, so that both functions give equal ranks to the last bit.
double termShare(double frequency, double length, double averageLength) {
    return (frequency * (k1 + 1.0)) / (frequency + k1 * (1 - b + b * length / averageLength));
}

struct Counting {
    sqlite3_int64 rows = 0;
    sqlite3_int64 limit = 0;
};

int countRow(const Fts5ExtensionApi*, Fts5Context*, void* state) {
    auto* counting = static_cast<Counting*>(state);
    return ++counting->rows > counting->limit ? SQLITE_DONE : SQLITE_OK;
}

// bm25's inverse document frequency: log((N - n + 0.5) / (n + 0.5)), at least 1e-6. A phrase
// counted past the limit is taken to be in half the rows or more.
double inverseFrequency(sqlite3_int64 rows, const Counting& counted) {
    constexpr double common = 1e-6;
    if (counted.rows > counted.limit) return common;
    const double idf = std::log((static_cast<double>(rows - counted.rows) + 0.5) /
                                (static_cast<double>(counted.rows) + 0.5));
    return idf <= 0.0 ? common : idf;
}

// The rows of a phrase, counted up to one past the limit: taken from the call's arguments when
// it gives one count per phrase, else counted here.
int countedRows(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, int argumentCount, sqlite3_value** arguments,
                Counting& counting) {
    if (argumentCount > 1) {
        counting.rows = std::min(sqlite3_value_int64(arguments[1 + phrase]), counting.limit + 1);
        return SQLITE_OK;
    }
    return api->xQueryPhrase(fts, phrase, &counting, countRow);
}

int statistics(const Fts5ExtensionApi* api, Fts5Context* fts, int argumentCount, sqlite3_value** arguments,
               Statistics** result) {
    *result = static_cast<Statistics*>(api->xGetAuxdata(fts, 0));
    if (*result) return SQLITE_OK;
    auto made = std::make_unique<Statistics>();
    sqlite3_int64 rows = 0;
    sqlite3_int64 tokens = 0;
    int code = api->xRowCount(fts, &rows);
    if (code == SQLITE_OK) code = api->xColumnTotalSize(fts, -1, &tokens);
    if (code != SQLITE_OK) return code;
    made->averageLength = rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1.0;
    const int phrases = api->xPhraseCount(fts);
    made->frequency.assign(static_cast<std::size_t>(phrases), 0.0);
    for (int phrase = 0; phrase < phrases; ++phrase) {
        Counting counting{0, sqlite3_value_int64(arguments[0])};
        code = countedRows(api, fts, phrase, argumentCount, arguments, counting);
        if (code != SQLITE_OK) return code;
        made->inverseFrequency.push_back(inverseFrequency(rows, counting));
    }
    code = api->xSetAuxdata(fts, made.get(), [](void* data) { delete static_cast<Statistics*>(data); });
    // FTS5 frees the data itself when it cannot keep it.
    Statistics* kept = made.release();
    if (code != SQLITE_OK) return code;
    *result = kept;
    return SQLITE_OK;
}

void rankFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argumentCount,
                  sqlite3_value** arguments) {
    const bool integers = std::all_of(arguments, arguments + argumentCount, [](sqlite3_value* argument) {
        return sqlite3_value_type(argument) == SQLITE_INTEGER;
    });
    if (argumentCount < 1 || !integers || (argumentCount > 1 && argumentCount != 1 + api->xPhraseCount(fts))) {
        sqlite3_result_error(context,
                             "kestrow_bm25 takes integers: the limit of rows counted for a phrase, and optionally "
                             "each phrase's rows counted up to one past it",
                             -1);
        return;
    }
    Statistics* data = nullptr;
    int code = statistics(api, fts, argumentCount, arguments, &data);
    int instances = 0;
    if (code == SQLITE_OK) {
        std::fill(data->frequency.begin(), data->frequency.end(), 0.0);
        code = api->xInstCount(fts, &instances);
    }
    for (int instance = 0; code == SQLITE_OK && instance < instances; ++instance) {
        int phrase = 0;
        int column = 0;
        int offset = 0;
        code = api->xInst(fts, instance, &phrase, &column, &offset);
        if (code == SQLITE_OK) data->frequency[static_cast<std::size_t>(phrase)] += 1.0;
    }
    int rowTokens = 0;
    if (code == SQLITE_OK) code = api->xColumnSize(fts, -1, &rowTokens);
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    // The terms summed in bm25's own order and grouping, so that equal statistics give an
    // equal rank to the last bit.
    const double length = static_cast<double>(rowTokens);
    double score = 0.0;
    for (std::size_t phrase = 0; phrase < data->frequency.size(); ++phrase) {
        const double frequency = data->frequency[phrase];
        score += data->inverseFrequency[phrase] * termShare(frequency, length, data->averageLength);
    }
    sqlite3_result_double(context, -1.0 * score);
}

// kestrow_bm25_share(fts_table): the one phrase's share of the row's rank (see the header).
void shareFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int argumentCount,
                   sqlite3_value** /*arguments*/) {
    if (argumentCount != 0 || api->xPhraseCount(fts) != 1) {
        sqlite3_result_error(context, "kestrow_bm25_share takes no arguments and a MATCH of one phrase", -1);
        return;
    }
    auto* averageLength = static_cast<double*>(api->xGetAuxdata(fts, 0));
    int code = SQLITE_OK;
    if (!averageLength) {
        sqlite3_int64 rows = 0;
        sqlite3_int64 tokens = 0;
        code = api->xRowCount(fts, &rows);
        if (code == SQLITE_OK) code = api->xColumnTotalSize(fts, -1, &tokens);
        if (code == SQLITE_OK) {
            averageLength = new double(rows > 0 ? static_cast<double>(tokens) / static_cast<double>(rows) : 1.0);
            code = api->xSetAuxdata(fts, averageLength, [](void* data) { delete static_cast<double*>(data); });
        }
    }
    int instances = 0;
    if (code == SQLITE_OK) code = api->xInstCount(fts, &instances);
    int rowTokens = 0;
    if (code == SQLITE_OK) code = api->xColumnSize(fts, -1, &rowTokens);
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    sqlite3_result_double(context, termShare(static_cast<double>(instances), static_cast<double>(rowTokens), *averageLength));
}

// kestrow_fts_rows(fts_table): the rows of the table.
void rowsFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int /*argumentCount*/,
                  sqlite3_value** /*arguments*/) {
    sqlite3_int64 rows = 0;
    const int code = api->xRowCount(fts, &rows);
    if (code != SQLITE_OK) {
        sqlite3_result_error_code(context, code);
        return;
    }
    sqlite3_result_int64(context, rows);
}

// kestrow_bm25_weight(table_rows, phrase_rows, count_limit): the weight kestrow_bm25 gives a
// phrase in `phrase_rows` of the table's rows, counted up to `count_limit`.
void weightFunction(sqlite3_context* context, int /*argumentCount*/, sqlite3_value** arguments) {
    for (int index = 0; index < 3; ++index) {
        if (sqlite3_value_type(arguments[index]) != SQLITE_INTEGER) {
            sqlite3_result_error(context, "kestrow_bm25_weight takes three integers", -1);
            return;
        }
    }
    Counting counting{0, sqlite3_value_int64(arguments[2])};
    counting.rows = std::min(sqlite3_value_int64(arguments[1]), counting.limit + 1);
    sqlite3_result_double(context, inverseFrequency(sqlite3_value_int64(arguments[0]), counting));
}

fts5_api* fts5Api(sqlite3* handle) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    return api;
}

}  // namespace

void PromptRank::registerFunction(DatabaseConnection& connection) {
    fts5_api* api = fts5Api(connection.handle());
    if (!api) throw DatabaseError(SQLITE_ERROR, "could not register kestrow_bm25: no FTS5 in this SQLite");
    for (const auto& [name, function] : {std::pair{"kestrow_bm25", &rankFunction}, std::pair{"kestrow_bm25_share", &shareFunction},
                                          std::pair{"kestrow_fts_rows", &rowsFunction}}) {
        const int code = api->xCreateFunction(api, name, nullptr, function, nullptr);
        if (code != SQLITE_OK) {
            throw DatabaseError(code, "could not register " + std::string(name) + ": " +
                                          std::string(sqlite3_errmsg(connection.handle())));
        }
    }
    const int code = sqlite3_create_function_v2(connection.handle(), "kestrow_bm25_weight", 3,
                                                SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &weightFunction, nullptr,
                                                nullptr, nullptr);
    if (code != SQLITE_OK) {
        throw DatabaseError(code, "could not register kestrow_bm25_weight: " +
                                      std::string(sqlite3_errmsg(connection.handle())));
    }
}

}  // namespace kestrow
