#pragma once

#include "KestrowCore/Store/DatabaseConnection.h"
#include "KestrowCore/Store/PromptNotes.h"

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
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
    // The session's prompts from `fromSequence` on were just inserted, as the rows `rows`.
    void addedPrompts(std::int64_t sessionID, std::int64_t fromSequence, const std::vector<std::int64_t>& rows);
    // Deletes every prompt of the session, with the full-text rows of those already indexed and
    // their words.
    void deletePrompts(std::int64_t sessionID, DatabaseConnection& db);
    // Notes the one- and two-character sequences and the words of a prompt's folded text.
    void notePrompt(std::string_view folded);
    // Adds the notes of prompts just inserted, made before the transaction.
    void addNotes(const PromptNotes& notes);
    // The session's metadata row is written again at the flush, from the row as it then stands.
    void refreshMetadata(std::int64_t sessionID);

    // The times of a session's prompts just written: all it now has (`replaced`), or those
    // added to the ones it had. Kept in the order written for the list activity, which is told
    // of them before the commit (ListActivityCache::notePromptsWritten).
    struct WrittenTimes {
        std::int64_t sessionID;
        std::vector<Date> times;
        bool replaced;
    };
    void notePromptTimes(std::int64_t sessionID, std::vector<Date> times, bool replaced);
    std::vector<WrittenTimes> takePromptTimes() { return std::move(promptTimes_); }
    // Writes everything owed, in a few statements, and forgets it.
    void flush(DatabaseConnection& db);

    // The full-text rows and the words of every prompt of the machine's sessions, removed before
    // those sessions are deleted (their prompts go with them by cascade).
    static void forgetPromptsOfMachine(const std::string& machine, DatabaseConnection& db);
    // Writes prompt_words again from the prompts stored.
    static void recountPromptWords(DatabaseConnection& db);
    // Folds again, as a space, each NUL that prompts' folded texts were once stored with: the
    // full-text index ended such a text at its NUL, so nothing after it could be found.
    static void foldStoredNULsAsSpaces(DatabaseConnection& db);
    // Folds again the prompts whose shown text holds a bidirectional control, as search now folds
    // them: without the controls before the text is cut into characters, so that what stands on
    // both sides of one is found as the window draws it. Only a row whose folded text was made
    // from its shown text can be folded again here; one made from a longer or expanded text keeps
    // its folded text until its transcript is read again.
    static void foldStoredTextsWithoutBidirectionalControls(DatabaseConnection& db);

    // prompt_words holds, for each search word (SearchText::wordsOfFolded) of the stored
    // prompts' folded texts, how many prompts hold it, and under the empty word how many prompts
    // there are. Each word is a piece of every prompt counted for it, so a full-text phrase that
    // begins a word is in at least that many prompts.
    static constexpr std::string_view everyPrompt = "";

private:
    void flushPrompts(DatabaseConnection& db);
    void flushGrams(DatabaseConnection& db);
    void flushMetadata(DatabaseConnection& db);
    void flushWords(DatabaseConnection& db);
    static void writeWordChanges(const PromptNotes::WordCounts& changes, DatabaseConnection& db);

    struct Unindexed {
        std::int64_t fromSequence = 0;  // the first sequence not yet indexed
        std::vector<std::int64_t> rows;  // the ids of the rows inserted
    };
    std::map<std::int64_t, Unindexed> unindexed_;  // by session id
    std::set<std::int64_t> metadata_;
    PromptNotes notes_;
    std::vector<WrittenTimes> promptTimes_;
};

}  // namespace kestrow
