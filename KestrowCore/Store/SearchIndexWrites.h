#pragma once

#include "KestrowCore/Store/DatabaseConnection.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kestrow {

// The search rows one write transaction owes: the full-text rows of the prompts it added, the
// metadata rows of the sessions it touched and the character sequences of its prompts, written
// together by `flush` before the transaction commits. FTS5 writes a new index segment for
// every statement that changes it inside a transaction, so a row at a time costs a segment a
// prompt; a few statements per transaction cost a few. Not thread-safe: one lives inside one
// transaction.
class SearchIndexWrites {
public:
    // The session's prompts from `fromSequence` on were just inserted.
    void addedPrompts(std::int64_t sessionID, std::int64_t fromSequence);
    // Deletes every prompt of the session, with the full-text rows of those already indexed.
    void deletePrompts(std::int64_t sessionID, DatabaseConnection& db);
    // Notes the one- and two-character sequences of a prompt's folded text.
    void notePrompt(std::string_view folded);
    // The session's metadata row is written again at the flush, from the row as it then stands.
    void refreshMetadata(std::int64_t sessionID);
    // Writes everything owed, in a few statements, and forgets it.
    void flush(DatabaseConnection& db);

    // The full-text rows of every prompt of the machine's sessions, removed before those
    // sessions are deleted (their prompts go with them by cascade).
    static void forgetPromptsOfMachine(const std::string& machine, DatabaseConnection& db);

    // The folded one- and two-character sequences of a text, as stored in query_grams: each
    // character, and each pair of neighbouring characters (characters are code points). A text
    // holds another only if it holds every sequence of it.
    static std::vector<std::string> grams(std::string_view folded);

private:
    void flushPrompts(DatabaseConnection& db);
    void flushGrams(DatabaseConnection& db);
    void flushMetadata(DatabaseConnection& db);

    std::map<std::int64_t, std::int64_t> unindexedFrom_;  // session id: first sequence not yet indexed
    std::set<std::int64_t> metadata_;
    std::unordered_set<std::uint64_t> grams_;
};

}  // namespace kestrow
