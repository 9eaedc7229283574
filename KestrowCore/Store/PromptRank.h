#pragma once

#include "KestrowCore/Store/DatabaseConnection.h"

#include <cstdint>

namespace kestrow {

// kestrow_bm25(fts_table, count_limit): FTS5's bm25 rank of the current row (every column
// weighted alike; smaller is better), with the same formula and the same constants, except
// that each phrase's prompts are counted only up to `count_limit`. bm25 counts every row of
// every phrase for its inverse document frequencies before it ranks the first row, so a rare
// word beside two words that every prompt holds costs hundreds of thousands of rows to rank
// twenty. A phrase in more rows than the limit weighs what bm25 gives a phrase in half the
// rows or more (1e-6): the two ranks are equal whenever each phrase is in at most the limit's
// rows or in half of them or more, which always holds for a table of at most twice the limit.
// kestrow_bm25(fts_table, count_limit, rows_of_phrase_1, ...) takes each phrase's rows, counted
// up to one past the limit, from a caller that has counted them already (one integer per
// phrase of the MATCH, in its order), and counts none itself.
// A MATCH of one phrase can be ranked by the rows its own scan meets, with no count before it:
// kestrow_bm25_share(fts_table) gives the row's rank before the phrase's weight, and
// kestrow_fts_rows(fts_table) the table's rows; then
// -1.0 * (kestrow_bm25_weight(table_rows, phrase_rows, count_limit) * share) is kestrow_bm25's
// rank to the last bit.
class PromptRank {
public:
    static void registerFunction(DatabaseConnection& connection);
};

}  // namespace kestrow
