#pragma once

#include "KestrowBase/TextHash.h"
#include "KestrowCore/Store/DatabaseConnection.h"

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kestrow {

// The search rows one write transaction owes: the full-text rows of the prompts it added, the
// metadata rows of the sessions it touched, the character sequences of its prompts and the
// changes to how many prompts hold each word (prompt_words), written
// together by `flush` before the transaction commits. FTS5 writes a new index segment for
// every statement that changes it inside a transaction, so a row at a time costs a segment a
// prompt; a few statements per transaction cost a few. Not thread-safe: one lives inside one
// transaction.
class SearchIndexWrites {
public:
    // The session's prompts from `fromSequence` on were just inserted.
    void addedPrompts(std::int64_t sessionID, std::int64_t fromSequence);
    // Deletes every prompt of the session, with the full-text rows of those already indexed and
    // their words.
    void deletePrompts(std::int64_t sessionID, DatabaseConnection& db);
    // Notes the one- and two-character sequences and the words of a prompt's folded text.
    void notePrompt(std::string_view folded);
    // The session's metadata row is written again at the flush, from the row as it then stands.
    void refreshMetadata(std::int64_t sessionID);
    // Writes everything owed, in a few statements, and forgets it.
    void flush(DatabaseConnection& db);

    // The full-text rows and the words of every prompt of the machine's sessions, removed before
    // those sessions are deleted (their prompts go with them by cascade).
    static void forgetPromptsOfMachine(const std::string& machine, DatabaseConnection& db);
    // Writes prompt_words again from the prompts stored.
    static void recountPromptWords(DatabaseConnection& db);

    // prompt_words holds, for each search word (SearchText::wordsOfFolded) of the stored
    // prompts' folded texts, how many prompts hold it, and under the empty word how many prompts
    // there are. Each word is a piece of every prompt counted for it, so a full-text phrase that
    // begins a word is in at least that many prompts.
    static constexpr std::string_view everyPrompt = "";

    // The folded one- and two-character sequences of a text, as stored in query_grams: each
    // character, and each pair of neighbouring characters (characters are code points). A text
    // holds another only if it holds every sequence of it.
    static std::vector<std::string> grams(std::string_view folded);

    // Word: prompts gained, less those lost.
    using WordCounts = std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>>;

private:
    // The sequences of ASCII characters: a first character, then none or a second.
    static constexpr std::size_t asciiGramCount = 128 * 129;

    void flushPrompts(DatabaseConnection& db);
    void flushGrams(DatabaseConnection& db);
    void flushMetadata(DatabaseConnection& db);
    void flushWords(DatabaseConnection& db);
    static void writeWordChanges(const WordCounts& changes, DatabaseConnection& db);
    void noteGram(std::uint64_t key);

    std::map<std::int64_t, std::int64_t> unindexedFrom_;  // session id: first sequence not yet indexed
    std::set<std::int64_t> metadata_;
    // The sequences noted: those of ASCII characters, most of every prompt, a bit each; the others
    // by key.
    std::bitset<asciiGramCount> asciiGrams_;
    std::unordered_set<std::uint64_t> otherGrams_;
    WordCounts wordChanges_;
};

}  // namespace kestrow
